#pragma once

// A refused REST request: the HTTP status and PostgREST's error body.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace devserver::rest {

struct RestError {
    int status = 400;
    std::string code;
    std::string message;
    std::optional<std::string> details;
    std::optional<std::string> hint;

    [[nodiscard]] nlohmann::json body() const {
        return {{"code", code},
                {"message", message},
                {"details", details ? nlohmann::json(*details) : nlohmann::json()},
                {"hint", hint ? nlohmann::json(*hint) : nlohmann::json()}};
    }
};

// A malformed query string (PGRST100).
[[nodiscard]] inline RestError badQuery(std::string message,
                                        std::optional<std::string> details = {}) {
    return {400, "PGRST100", std::move(message), std::move(details), std::nullopt};
}

} // namespace devserver::rest
