#pragma once

#include <QLoggingCategory>

// The host program's diagnostics: its window, single start and the links handed to it.
Q_DECLARE_LOGGING_CATEGORY(lcHost)
