#include "utils/uuid.h"

#include <QUuid>

QString Uuid::v4() {
    // QUuid::createUuid draws from the system's secure random source and sets the version and
    // variant bits of a version 4 UUID.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}
