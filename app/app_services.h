#pragma once

// The application's services behind the shell's seams: the backend client's session, the
// per-user local database, the Google sign-in, the per-user caches cleared on sign-out, the
// steps of sign-out, and the drawing of the sign-in dialog. The entry point installs them
// before start-up.
namespace app_services {

void install();

} // namespace app_services
