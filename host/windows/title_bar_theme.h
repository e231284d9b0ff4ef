#pragma once

class QWindow;

// Windows: the title bar follows the system's app theme ("AppsUseLightTheme"), now and
// whenever the setting changes; the window's content stays light.
namespace title_bar_theme {

void follow(QWindow* window);

} // namespace title_bar_theme
