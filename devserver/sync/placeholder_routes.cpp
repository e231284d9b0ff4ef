// Stands in for the sync endpoints until they are built: the sync listener answers 404.
#include "server_context.h"

namespace devserver {

void registerSyncRoutes(httplib::Server& /*server*/, ServerContext& /*context*/) {}

} // namespace devserver
