#pragma once

#include <QString>

class Uuid {
public:
    Uuid() = delete;

    // A random version 4 UUID in its 36-character lower-case text form, the form of every new
    // row id.
    [[nodiscard]] static QString v4();
};
