#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

namespace powersync {
class Database;
}

// Chooses one command for OperationDriver from what the device holds locally now: the kind by
// fixed weights, its target and values by `pick`. The same pick over the same local rows gives
// the same command. A kind without a possible target falls back to adding an item, or to
// creating a list when the device sees none. `codes` are invite codes a join may use; `name`
// is the unique name given to a new or renamed item or list.
[[nodiscard]] QCoro::Task<QJsonObject> randomCommand(powersync::Database& database, QString userId,
                                                     quint64 pick, QStringList codes, QString name);
