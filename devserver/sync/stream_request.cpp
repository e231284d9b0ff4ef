/*
 * Turns a POST body into a StreamRequest, checking the JSON type of each known field. A bad field
 * throws InvalidStreamRequest with a message the route returns as a 400. A blank body and null
 * fields take the defaults, and unknown fields are ignored.
 */
#include "stream_request.h"

#include "json_input.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace devserver::sync {
namespace {

using nlohmann::json;

// Op ids are base-10 strings of non-negative 64-bit values.
std::int64_t parseOpId(const json& value) {
    if (!value.is_string()) {
        throw InvalidStreamRequest("bucket position 'after' must be a string");
    }
    const auto& text = value.get_ref<const std::string&>();
    std::int64_t opId = 0;
    // from_chars takes no '+' and no spaces, and it does take a leading '-'. So "-1" parses and is
    // then refused by opId < 0, "12x" stops short of the end, and a value above the int64 maximum
    // reports result_out_of_range.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), opId);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || opId < 0) {
        throw InvalidStreamRequest("bucket position 'after' is not an op id: " + text);
    }
    return opId;
}

} // namespace

StreamRequest StreamRequest::parse(std::string_view body) {
    json document;
    // A body of only spaces, tabs and line breaks counts as empty; any other content must parse as
    // JSON.
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        document = json::object(); // an empty body asks for everything from the start
    } else {
        JsonInput input = parseJsonInput(body);
        if (input.error == JsonInputError::TooDeep) {
            throw InvalidStreamRequest("request body nests too deeply");
        }
        document = std::move(input.value);
    }
    if (!document.is_object()) {
        throw InvalidStreamRequest("request body must be a JSON object");
    }

    StreamRequest request;
    if (const auto buckets = document.find("buckets");
        buckets != document.end() && !buckets->is_null()) {
        if (!buckets->is_array()) {
            throw InvalidStreamRequest("'buckets' must be an array");
        }
        for (const auto& bucket : *buckets) {
            if (!bucket.is_object() || !bucket.contains("name") || !bucket["name"].is_string() ||
                !bucket.contains("after")) {
                throw InvalidStreamRequest("each bucket needs a string 'name' and 'after'");
            }
            // Repeated names keep the last position:
            // [{"name":"a","after":"5"},{"name":"a","after":"9"}] yields a → 9.
            request.bucketPositions[bucket["name"].get<std::string>()] = parseOpId(bucket["after"]);
        }
    }
    if (const auto only = document.find("only"); only != document.end() && !only->is_null()) {
        if (!only->is_array()) {
            throw InvalidStreamRequest("'only' must be an array of bucket names");
        }
        // The set is made engaged before the loop, so "only": [] restricts the stream to no
        // buckets at all, unlike an absent or null "only", which means every bucket.
        request.only.emplace();
        for (const auto& name : *only) {
            if (!name.is_string()) {
                throw InvalidStreamRequest("'only' must be an array of bucket names");
            }
            request.only->insert(name.get<std::string>());
        }
    }
    if (const auto raw = document.find("raw_data"); raw != document.end() && !raw->is_null()) {
        if (!raw->is_boolean()) {
            throw InvalidStreamRequest("'raw_data' must be a boolean");
        }
        // A null value leaves rawData at its default false.
        request.rawData = raw->get<bool>();
    }
    if (const auto client = document.find("client_id");
        client != document.end() && !client->is_null()) {
        if (!client->is_string()) {
            throw InvalidStreamRequest("'client_id' must be a string");
        }
        request.clientId = client->get<std::string>();
    }
    return request;
}

} // namespace devserver::sync
