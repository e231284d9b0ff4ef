/*
 * Serves the REST endpoints: table reads and writes under /rest/v1/<table> and function calls
 * under /rest/v1/rpc/<name>. Each handler runs its work inside guarded, which turns the bearer
 * token into a Caller and turns RestError and libpqxx SQL errors into JSON error responses. A
 * handler looks the name up in a catalog that is loaded on first use and then shared, parses the
 * query string and headers, has SqlBuilder build a Statement, and runs it in a transaction that
 * becomeCaller configures first. The statement's JSON text and row count (or the affected row
 * count) then decide the status, the Content-Range header and the single-object check.
 */
#include "rest_service.h"

#include "http_util.h"
#include "json_input.h"
#include "jwt.h"
#include "rest_query.h"
#include "rest_sql.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace devserver::rest {

namespace {

// The media type a client puts in Accept to ask for one JSON object instead of an array; sendRows
// also answers with it in that case.
constexpr const char* kSingularType = "application/vnd.pgrst.object+json";

// A substring match, so the type is found even when Accept lists several types.
bool wantsSingleObject(const httplib::Request& req) {
    return req.get_header_value("Accept").find(kSingularType) != std::string::npos;
}

// Runs the statement with its parameters bound (NULL where a parameter has no value).
pqxx::result execute(pqxx::transaction_base& tx, const Statement& statement) {
    // The pointers point into the statement's own strings, so they stay valid only while statement
    // lives, which covers the exec_params call below.
    std::vector<const char*> values;
    values.reserve(statement.params.size());
    for (const auto& param : statement.params) {
        values.push_back(param ? param->c_str() : nullptr);
    }
    return tx.exec_params(statement.text, pqxx::prepare::make_dynamic_params(values));
}

std::string contentRange(long long offset, long long rows, std::optional<long long> total) {
    const std::string totalText = total ? std::to_string(*total) : "*";
    if (rows <= 0) {
        return "*/" + totalText;
    }
    return std::to_string(offset) + "-" + std::to_string(offset + rows - 1) + "/" + totalText;
}

RestError singularMismatch(long long rows) {
    return {406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
            "The result contains " + std::to_string(rows) + " rows", std::nullopt};
}

// A body that nests too deep gets a detail naming the limit; every other parse failure gets the
// plain PGRST102 error.
nlohmann::json parseBody(const httplib::Request& req) {
    JsonInput body = parseJsonInput(req.body);
    if (body.error == JsonInputError::TooDeep) {
        throw RestError{400, "PGRST102", "Empty or invalid json",
                        "the body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels",
                        std::nullopt};
    }
    if (!body.ok()) {
        throw RestError{400, "PGRST102", "Empty or invalid json", std::nullopt, std::nullopt};
    }
    return std::move(body.value);
}

// An absent header passes; otherwise only RestCatalog::kSchema is accepted.
void checkProfile(const httplib::Request& req, const char* header) {
    const std::string profile = req.get_header_value(header);
    if (!profile.empty() && profile != RestCatalog::kSchema) {
        throw RestError{406, "PGRST106", "The schema must be one of the following: public",
                        std::nullopt, std::nullopt};
    }
}

void sendRows(httplib::Response& res, int status, const std::string& json, bool singular) {
    res.status = status;
    res.set_content(json, singular ? "application/vnd.pgrst.object+json; charset=utf-8"
                                   : "application/json; charset=utf-8");
}

// The only element of a JSON array text, as text.
std::string onlyElement(const std::string& arrayText) {
    // Throws if the text is not JSON or the array is empty, so callers check that the count is 1
    // before calling.
    return nlohmann::json::parse(arrayText).at(0).dump();
}

} // namespace

// Checks run in this order: permission denied (401 for anonymous callers, 403 for authenticated
// ones), then PTnnn, then exact codes, then two-character classes, then 400.
int statusForSqlState(const std::string& state, bool authenticated) {
    if (state == "42501") {
        return authenticated ? 403 : 401;
    }
    // RAISE SQLSTATE 'PTnnn' in a function answers HTTP status nnn.
    if (state.size() == 5 && state.rfind("PT", 0) == 0 &&
        std::all_of(state.begin() + 2, state.end(),
                    [](unsigned char c) { return std::isdigit(c); })) {
        // Example: "PT418" answers 418. "PT099" is out of range, matches no exact code or listed
        // class, and so answers 400.
        const int status = std::stoi(state.substr(2));
        if (status >= 100 && status <= 599) {
            return status;
        }
    }
    // Exact codes come before classes, so "P0001" answers 400 even though class "P0" maps to 500.
    static const std::vector<std::pair<std::string, int>> exact = {
        {"23503", 409}, {"23505", 409}, {"25006", 405}, {"42883", 404},
        {"42P01", 404}, {"42P17", 500}, {"P0001", 400}};
    for (const auto& [code, status] : exact) {
        if (state == code) {
            return status;
        }
    }
    // A prefix match on the SQLSTATE class: "53100" gives 503, "40P01" gives 500.
    static const std::vector<std::pair<std::string, int>> classes = {
        {"08", 503}, {"09", 500}, {"0L", 403}, {"0P", 403}, {"25", 500}, {"28", 403}, {"2D", 500},
        {"38", 500}, {"39", 500}, {"3B", 500}, {"40", 500}, {"53", 503}, {"54", 500}, {"55", 500},
        {"57", 500}, {"58", 500}, {"F0", 500}, {"HV", 500}, {"P0", 500}, {"XX", 500}};
    for (const auto& [prefix, status] : classes) {
        if (state.rfind(prefix, 0) == 0) {
            return status;
        }
    }
    return 400;
}

RestError errorFromDatabase(const std::string& sqlState, const std::string& text,
                            bool authenticated) {
    RestError error;
    error.status = statusForSqlState(sqlState, authenticated);
    error.code = sqlState;
    std::istringstream lines(text);
    std::string line;
    // Cuts off the prefix and then any leading spaces: "ERROR:  boom" gives "boom".
    auto after = [](const std::string& l, const std::string& prefix) {
        std::string rest = l.substr(prefix.size());
        rest.erase(0, rest.find_first_not_of(' '));
        return rest;
    };
    while (std::getline(lines, line)) {
        // "FATAL:" has the same length as "ERROR:", so the same cut works for both. A later ERROR
        // or FATAL line replaces an earlier message.
        if (line.rfind("ERROR:", 0) == 0 || line.rfind("FATAL:", 0) == 0) {
            error.message = after(line, "ERROR:");
        } else if (line.rfind("DETAIL:", 0) == 0) {
            error.details = after(line, "DETAIL:");
        } else if (line.rfind("HINT:", 0) == 0) {
            error.hint = after(line, "HINT:");
        } else if (error.message.empty() && !line.empty()) {
            error.message = line;
        }
    }
    return error;
}

// Uses the SQLSTATE the error carries. Failing that, it derives the code from the libpqxx
// exception subclass, and falls back to "XX000", which statusForSqlState maps to 500.
std::string sqlStateOf(const pqxx::sql_error& error) {
    if (!error.sqlstate().empty()) {
        return error.sqlstate();
    }
    // libpqxx 6 drops the SQLSTATE for some errors it has a class of its own for.
    if (dynamic_cast<const pqxx::insufficient_privilege*>(&error)) {
        return "42501";
    }
    if (dynamic_cast<const pqxx::undefined_table*>(&error)) {
        return "42P01";
    }
    if (dynamic_cast<const pqxx::undefined_column*>(&error)) {
        return "42703";
    }
    if (dynamic_cast<const pqxx::undefined_function*>(&error)) {
        return "42883";
    }
    if (dynamic_cast<const pqxx::syntax_error*>(&error)) {
        return "42601";
    }
    if (dynamic_cast<const pqxx::feature_not_supported*>(&error)) {
        return "0A000";
    }
    return "XX000";
}

// The statement timeout is kept in its own member, read with load() in becomeCaller, instead of
// being read from settings on each request.
RestService::RestService(const Settings& settings, ConnectionPool& pool)
    : m_settings(settings)
    , m_pool(pool)
    , m_statementTimeoutMs(settings.statementTimeoutMs) {}

// Loads on the first call while holding the mutex, so concurrent first requests load it once. If
// load throws, m_catalog stays null and the next call tries again. Callers keep their own
// shared_ptr, which outlives the lock.
std::shared_ptr<const RestCatalog> RestService::catalog() {
    std::lock_guard lock(m_catalogMutex);
    if (!m_catalog) {
        auto loaded = std::make_shared<RestCatalog>();
        auto connection = m_pool.acquire();
        loaded->load(*connection);
        m_catalog = std::move(loaded);
    }
    return m_catalog;
}

RestService::Caller RestService::authenticate(const httplib::Request& req) const {
    const auto token = bearerToken(req);
    // No token, or the anon key itself, gives the anon role with fixed claims and an empty sub.
    // The comparison runs in constant time.
    if (!token || constantTimeEquals(*token, m_settings.anonKey)) {
        return {"anon", R"({"role":"anon"})", ""};
    }
    const auto result = verifyJwt(*token, m_settings.jwtSecret, "authenticated", nowSeconds());
    if (!result.claims) {
        // Expiry and wrong audience answer PGRST303, other failures PGRST301, all with 401;
        // guarded adds a WWW-Authenticate header for both codes.
        switch (result.error) {
        case JwtError::Expired:
            throw RestError{401, "PGRST303", "JWT expired", std::nullopt, std::nullopt};
        case JwtError::WrongAudience:
            throw RestError{401, "PGRST303", "JWT not in audience", std::nullopt, std::nullopt};
        case JwtError::BadSignature:
            throw RestError{401, "PGRST301", "JWSError JWSInvalidSignature", std::nullopt,
                            std::nullopt};
        default:
            throw RestError{401, "PGRST301", "JWT could not be decoded or lacks required claims",
                            std::nullopt, std::nullopt};
        }
    }
    const auto& claims = *result.claims;
    // A valid token must also carry the role "authenticated"; other roles are refused rather than
    // assumed.
    if (stringClaim(claims, "role") != "authenticated") {
        throw RestError{401, "PGRST301", "JWT role is not allowed here", std::nullopt,
                        std::nullopt};
    }
    return {"authenticated", claims.dump(), stringClaim(claims, "sub")};
}

void RestService::guarded(const httplib::Request& req, httplib::Response& res,
                          const std::function<void(const Caller&)>& work) {
    // Declared outside the try so the SQL error handler can choose between 401 and 403. It stays
    // false when authenticate itself threw.
    bool authenticated = false;
    try {
        const Caller caller = authenticate(req);
        authenticated = caller.role == "authenticated";
        work(caller);
    } catch (const RestError& error) {
        // Only token errors get the Bearer challenge header, which carries the error message as
        // its description.
        if (error.code == "PGRST301" || error.code == "PGRST303") {
            res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\", "
                                               "error_description=\"" +
                                                   error.message + "\"");
        }
        sendJson(res, error.status, error.body());
    } catch (const pqxx::sql_error& error) {
        const RestError rest = errorFromDatabase(sqlStateOf(error), error.what(), authenticated);
        sendJson(res, rest.status, rest.body());
    }
}

// Each set_config passes true (local), so the settings end with the transaction. This must run
// before the statement in every transaction. $1 sets both the session role and
// request.jwt.claim.role.
void RestService::becomeCaller(pqxx::transaction_base& tx, const Caller& caller,
                               const httplib::Request& req) const {
    tx.exec_params("select set_config('role', $1, true), "
                   "set_config('request.jwt.claims', $2, true), "
                   "set_config('request.jwt.claim.sub', $3, true), "
                   "set_config('request.jwt.claim.role', $1, true), "
                   "set_config('request.method', $4, true), "
                   "set_config('request.path', $5, true), "
                   "set_config('statement_timeout', $6, true)",
                   caller.role, caller.claims, caller.sub, req.method, req.path,
                   std::to_string(m_statementTimeoutMs.load()));
}

// The RPC routes accept POST and GET, and the table routes accept four methods. The table pattern
// cannot match "rpc/name" because [^/]+ stops at a slash.
void RestService::registerRoutes(httplib::Server& server) {
    auto rpc = [this](const httplib::Request& req, httplib::Response& res) { handleRpc(req, res); };
    server.Post(R"(/rest/v1/rpc/([^/]+))", rpc);
    server.Get(R"(/rest/v1/rpc/([^/]+))", rpc);
    auto table = [this](const httplib::Request& req, httplib::Response& res) {
        handleTable(req, res);
    };
    server.Get(R"(/rest/v1/([^/]+))", table);
    server.Post(R"(/rest/v1/([^/]+))", table);
    server.Patch(R"(/rest/v1/([^/]+))", table);
    server.Delete(R"(/rest/v1/([^/]+))", table);
}

void RestService::handleTable(const httplib::Request& req, httplib::Response& res) {
    guarded(req, res, [&](const Caller& caller) {
        // The path segment captured by the route pattern.
        const std::string tableName = req.matches[1];
        const auto schema = catalog();
        const Table* table = schema->table(tableName);
        if (!table) {
            throw RestError{404, "PGRST205",
                            "Could not find the table 'public." + tableName +
                                "' in the schema cache",
                            std::nullopt, std::nullopt};
        }
        // The profile is checked after the table lookup, so an unknown table answers 404 even when
        // the profile is wrong.
        checkProfile(req, req.method == "GET" ? "Accept-Profile" : "Content-Profile");
        // Only the URL's own query is parsed, so form-body fields never become filters.
        const ReadParameters params = parseParameters(splitQueryString(req.target));
        const Preferences prefer = parsePreferences(req.get_header_value("Prefer"));
        const bool singular = wantsSingleObject(req);
        const SqlBuilder builder(*schema, m_settings.maxRows);
        // Joined with ", ", e.g. "return=representation, count=exact".
        if (!prefer.applied.empty()) {
            std::string applied;
            for (const auto& token : prefer.applied) {
                applied += (applied.empty() ? "" : ", ") + token;
            }
            res.set_header("Preference-Applied", applied);
        }

        if (req.method == "GET") {
            const Statement statement = builder.select(*table, params);
            auto connection = m_pool.acquire();
            // Reads run read-only, as PostgREST runs them.
            pqxx::read_transaction tx(*connection);
            becomeCaller(tx, caller, req);
            // The select statement yields one row: the JSON array text and the number of rows in
            // it.
            const auto row = execute(tx, statement)[0];
            const std::string rows = row[0].as<std::string>();
            const long long count = row[1].as<long long>();
            std::optional<long long> total;
            // The exact total is a second query, run only on request and in the same read-only
            // snapshot.
            if (prefer.count == "exact") {
                total = execute(tx, builder.count(*table, params))[0][0].as<long long>();
            }
            tx.commit();
            // Checked after commit; a read-only transaction has nothing to undo.
            if (singular && count != 1) {
                throw singularMismatch(count);
            }
            const long long offset = params.offset.value_or(0);
            res.set_header("Content-Range", contentRange(offset, count, total));
            // Example: offset 0, 10 rows and total 42 give 206 with "0-9/42". Without count=exact
            // there is no total, so the answer is always 200.
            const bool partial = total && (offset > 0 || count < *total);
            sendRows(res, partial ? 206 : 200, singular ? onlyElement(rows) : rows, singular);
            return;
        }

        // PATCH and DELETE refuse limit and offset with a 400; POST passes them on to the insert.
        if ((params.limit || params.offset) && req.method != "POST") {
            throw badQuery("\"limit and offset are not supported on " + req.method + "\"",
                           "filter the rows to change instead");
        }
        const bool representation = prefer.returnKind == "representation";
        Statement statement;
        if (req.method == "POST") {
            nlohmann::json body = parseBody(req);
            // One object is wrapped into a one-element array so the checks below and the insert
            // handle a single shape.
            if (body.is_object()) {
                body = nlohmann::json::array({body});
            }
            if (!body.is_array() || body.empty() ||
                !std::all_of(body.begin(), body.end(),
                             [](const auto& r) { return r.is_object(); })) {
                throw RestError{400, "PGRST102", "Empty or invalid json",
                                "the body must be an object or a non-empty array of objects",
                                std::nullopt};
            }
            // Without a columns parameter, the first object's keys set the columns and every
            // object must have exactly those keys. [{"a":1},{"a":2,"b":3}] fails the size check.
            std::vector<std::string> columns;
            if (params.columns) {
                columns = *params.columns;
            } else {
                for (const auto& [key, value] : body.front().items()) {
                    columns.push_back(key);
                }
                for (const auto& row : body) {
                    bool same = row.size() == columns.size();
                    for (const auto& column : columns) {
                        same = same && row.contains(column);
                    }
                    if (!same) {
                        throw RestError{400, "PGRST102", "All object keys must match", std::nullopt,
                                        std::nullopt};
                    }
                }
            }
            // A missing on_conflict becomes an empty list.
            statement = builder.insert(*table, body, columns, prefer.resolution,
                                       params.onConflict.value_or(std::vector<std::string>{}),
                                       params, representation);
        } else if (req.method == "PATCH") {
            const nlohmann::json body = parseBody(req);
            if (!body.is_object()) {
                throw RestError{400, "PGRST102", "Empty or invalid json",
                                "the body of an update must be one object", std::nullopt};
            }
            if (body.empty()) {
                res.set_header("Content-Range", "*/*");
                if (representation) {
                    sendRows(res, 200, "[]", false);
                } else {
                    res.status = 204;
                }
                return;
            }
            statement = builder.update(*table, body, params, representation);
        } else {
            statement = builder.remove(*table, params, representation);
        }

        auto connection = m_pool.acquire();
        // Writes run in a read-write transaction; nothing is kept unless commit runs.
        pqxx::work tx(*connection);
        becomeCaller(tx, caller, req);
        const auto result = execute(tx, statement);
        std::string rows;
        long long count = 0;
        // With representation the statement returns the JSON text and its count; otherwise the
        // count is the number of rows the statement affected.
        if (representation) {
            rows = result[0][0].as<std::string>();
            count = result[0][1].as<long long>();
        } else {
            count = result.affected_rows();
        }
        if (singular && count != 1) {
            tx.abort(); // a singular request changes exactly one row or nothing
            throw singularMismatch(count);
        }
        tx.commit();
        // POST always answers 201; PATCH and DELETE answer 200 with a body and 204 without one.
        const int okStatus = req.method == "POST" ? 201 : (representation ? 200 : 204);
        res.set_header("Content-Range", contentRange(0, count, std::nullopt));
        if (representation) {
            sendRows(res, okStatus, singular ? onlyElement(rows) : rows, singular);
        } else {
            res.status = okStatus;
        }
    });
}

void RestService::handleRpc(const httplib::Request& req, httplib::Response& res) {
    guarded(req, res, [&](const Caller& caller) {
        const std::string name = req.matches[1];
        const auto schema = catalog();
        const Function* function = schema->function(name);
        if (!function) {
            throw RestError{404, "PGRST202",
                            "Could not find the function public." + name + " in the schema cache",
                            std::nullopt, std::nullopt};
        }
        checkProfile(req, req.method == "GET" ? "Accept-Profile" : "Content-Profile");
        nlohmann::json arguments = nlohmann::json::object();
        std::vector<std::string> argumentNames;
        const auto query = splitQueryString(req.target);
        // A POST with an empty body calls with no arguments; a non-empty body must be one JSON
        // object.
        if (req.method == "POST") {
            if (!req.body.empty()) {
                arguments = parseBody(req);
            }
            if (!arguments.is_object()) {
                throw RestError{400, "PGRST102", "Empty or invalid json",
                                "the arguments must be one JSON object", std::nullopt};
            }
        } else {
            // For GET, only query parameters named like a declared argument become arguments, as
            // strings. Their names go to parseParameters as skip so they do not become filters. A
            // repeated key keeps its last value.
            for (const auto& argument : function->arguments) {
                for (const auto& [key, value] : query) {
                    if (key == argument.name) {
                        arguments[key] = value;
                        argumentNames.push_back(key);
                    }
                }
            }
        }
        const ReadParameters params = parseParameters(query, argumentNames);
        const bool singular = wantsSingleObject(req);
        const SqlBuilder builder(*schema, m_settings.maxRows);
        Statement statement;
        // Fills in the statement's parameters and returns the SQL text of the call, which the
        // branches below wrap.
        const std::string call = builder.functionCall(*function, arguments, statement);
        const Table* rowsTable =
            function->returnTable ? schema->table(*function->returnTable) : nullptr;
        // A result type the catalog knows as a table gets the full select treatment (embedding,
        // filters, order, paging) over the call, aliased _t0.
        if (rowsTable) {
            statement = builder.select(*rowsTable, params, std::move(statement), call + " AS _t0");
        } else if (function->returnsSet) {
            // Other set results are aggregated into a JSON array, capped at maxRows, with their
            // count.
            statement.text = "SELECT coalesce(json_agg(_v), '[]')::text, count(*) FROM (SELECT * "
                             "FROM " +
                             call + " AS _v LIMIT " + std::to_string(m_settings.maxRows) +
                             ") AS _v";
        } else {
            // A scalar result always reports a count of 1.
            statement.text = "SELECT to_json(" + call + ")::text, 1";
        }

        auto connection = m_pool.acquire();
        // As PostgREST: GET, and functions that declare they change nothing, run read-only.
        std::unique_ptr<pqxx::transaction_base> tx;
        // GET always runs read-only; POST does too unless the function's volatility is 'v'.
        if (req.method == "GET" || function->volatility != 'v') {
            tx = std::make_unique<pqxx::read_transaction>(*connection);
        } else {
            tx = std::make_unique<pqxx::work>(*connection);
        }
        becomeCaller(*tx, caller, req);
        const auto row = execute(*tx, statement)[0];
        // A SQL NULL result is sent as the JSON text null.
        const std::string value = row[0].is_null() ? "null" : row[0].as<std::string>();
        const long long count = row[1].as<long long>();
        tx->commit();
        // This answer ignores the singular request: one row becomes an object, anything else
        // becomes null.
        if (rowsTable && !function->returnsSet) {
            // A function returning one row answers that row (or null) as an object.
            sendRows(res, 200, count == 1 ? onlyElement(value) : "null", false);
            return;
        }
        // The singular check applies to set and scalar results, after commit.
        if (singular && count != 1) {
            throw singularMismatch(count);
        }
        sendRows(res, 200, singular ? onlyElement(value) : value, singular);
    });
}

} // namespace devserver::rest
