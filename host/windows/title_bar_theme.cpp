/*
 * Sets a window's title bar dark or light from the user's AppsUseLightTheme registry value and
 * reapplies it when Windows reports a colour or setting change for that window. follow() applies
 * once, then installs one process-wide native event filter that watches only the first window
 * passed in.
 */
#include "title_bar_theme.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>
#include <QWindow>
#include <dwmapi.h>
#include <windows.h>

namespace title_bar_theme {

namespace {

// Missing from older SDK headers.
constexpr DWORD immersiveDarkModeAttribute = 20;

void apply(QWindow* window) {
    DWORD lightTheme = 1;
    DWORD size = sizeof(lightTheme);
    const LSTATUS status = RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &lightTheme, &size);
    if (status != ERROR_SUCCESS) {
        return; // unreadable: the title bar keeps its default look
    }
    // A value of 0 means dark; any other value, including the default 1, keeps a light bar.
    const BOOL dark = lightTheme == 0 ? TRUE : FALSE;
    DwmSetWindowAttribute(reinterpret_cast<HWND>(window->winId()), immersiveDarkModeAttribute,
                          &dark, sizeof(dark));
}

class ThemeChangeFilter : public QAbstractNativeEventFilter {
public:
    explicit ThemeChangeFilter(QWindow* window)
        : m_window(window) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        // The filter always returns false, so Qt still handles every message; a destroyed window
        // clears the QPointer and the filter then does nothing.
        if (eventType != "windows_generic_MSG" || !m_window) {
            return false;
        }
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->hwnd == reinterpret_cast<HWND>(m_window->winId()) &&
            (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED || msg->message == WM_SETTINGCHANGE)) {
            apply(m_window);
        }
        return false;
    }

private:
    QPointer<QWindow> m_window;
};

} // namespace

void follow(QWindow* window) {
    apply(window);
    static ThemeChangeFilter* filter = nullptr;
    if (!filter) {
        filter = new ThemeChangeFilter(window);
        QCoreApplication::instance()->installNativeEventFilter(filter);
    }
}

} // namespace title_bar_theme
