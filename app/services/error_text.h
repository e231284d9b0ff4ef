#pragma once

#include <QString>
#include <exception>

// The message of an error for logs and banners: the project's own errors (brelo::Error) carry
// it as text, anything else gives what().
[[nodiscard]] QString errorText(const std::exception& error);
