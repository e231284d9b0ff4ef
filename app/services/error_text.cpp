#include "services/error_text.h"

#include "models/record_error.h"
#include "platform/supabase/errors.h"
#include "platform/sync/database_error.h"
#include "services/service_error.h"

QString errorText(const std::exception& error) {
    if (const auto* backendError = dynamic_cast<const supabase::Error*>(&error)) {
        return backendError->message();
    }
    if (const auto* databaseError = dynamic_cast<const powersync::DatabaseError*>(&error)) {
        return databaseError->message();
    }
    if (const auto* serviceError = dynamic_cast<const ServiceError*>(&error)) {
        return serviceError->message();
    }
    if (const auto* recordError = dynamic_cast<const RecordError*>(&error)) {
        return recordError->message();
    }
    return QString::fromUtf8(error.what());
}
