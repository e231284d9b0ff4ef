# The libraries of the local backend, found once for the whole build (and for the backend's
# fuzzing build, tests/fuzz/devserver).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BRELO_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
pkg_check_modules(BRELO_PQXX REQUIRED IMPORTED_TARGET GLOBAL libpqxx)
pkg_check_modules(BRELO_LIBPQ REQUIRED IMPORTED_TARGET GLOBAL libpq)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Threads REQUIRED)
