#pragma once

// Installs the application's own services into AppServices: the backend client's session, the
// per-user local database, the Google sign-in, the per-user caches cleared on sign-out, and the
// drawing of the sign-in dialog. The entry point calls it before start-up.
void installApplicationServices();
