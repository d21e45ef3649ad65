// The stand-in site as a program: serves scripted replies for manual runs, benchmarks and the
// window tests.
//
//   standin-site ROUTES.json
//
// ROUTES.json: {"routes":[{"method":"GET","target":"/api/v1/user/me","status":200,
//   "headers":{"X-A":"b"},"body":"...","body_file":"path","gzip":false,"ranges":false,
//   "stall_before_head_ms":0,"stall_at":0,"stall_after_ms":0,"drip_every_ms":0,
//   "fail_first":{"count":1,"status":503}}]}
// "fail_first" answers the first count requests of the route with that status (and an empty
// JSON object), the later ones as the route says.
// A route with "redirect_with_query": "scheme://host/path?a=b" answers every query of its path
// with a 302 to that address followed by the request's own query ("&" or "?" joined), the way
// the site's sign-in page sends the browser back to the program with the ref it was given. Its
// target may end in "*" to match every path that begins with the text before the star.
//
// Prints "origin {origin}" and "ca {file}" on two lines, then reads commands from standard
// input, one JSON object a line, and answers each with one line:
//   {"routes":[...]}   adds or replaces those routes                 -> "ok"
//   {"clear":true}     forgets every route                            -> "ok"
//   {"requests":true}  the requests so far as one JSON array line    -> [{"method","target","authorization"}]
// At the end of the input it keeps serving until killed.

#include <chrono>
#include <iostream>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "standin/standin_site.h"

namespace {

using skyloft::testing::RecordedRequest;
using skyloft::testing::Reply;
using skyloft::testing::StandInSite;

// Redirects that keep the request's query, by "METHOD path", and the routes whose first
// requests fail, by "METHOD target".
struct QueryRedirects {
    std::mutex mutex;
    std::map<std::string, std::string> locations;
    struct Failing {
        int left = 0;
        int status = 503;
    };
    std::map<std::string, Failing> failing;
};

std::string query_of(const std::string& target)
{
    const auto mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

std::string joined(const std::string& location, const std::string& query)
{
    if (query.empty())
        return location;
    return location + (location.find('?') == std::string::npos ? "?" : "&") + query;
}

Reply reply_of(const nlohmann::json& route)
{
    Reply reply;
    reply.status = route.value("status", 200);
    reply.body = route.value("body", "");
    if (route.contains("body_file"))
        reply.body_file = route["body_file"].get<std::string>();
    reply.gzip = route.value("gzip", false);
    reply.ranges = route.value("ranges", false);
    reply.stall_before_head = std::chrono::milliseconds(route.value("stall_before_head_ms", 0));
    reply.drip_every = std::chrono::milliseconds(route.value("drip_every_ms", 0));
    reply.stall_at = route.value("stall_at", std::size_t { 0 });
    reply.stall_after_bytes = std::chrono::milliseconds(route.value("stall_after_ms", 0));
    bool has_type = false;
    const nlohmann::json headers = route.value("headers", nlohmann::json::object());
    for (const auto& [name, value] : headers.items()) {
        reply.headers.push_back({ name, value.get<std::string>() });
        has_type = has_type || name == "Content-Type";
    }
    if (!has_type)
        reply.headers.push_back({ "Content-Type", "application/json" });
    return reply;
}

void apply_routes(StandInSite& site, QueryRedirects& redirects, const nlohmann::json& routes)
{
    for (const auto& route : routes) {
        const std::string method = route.value("method", "GET");
        const std::string target = route.value("target", "/");
        if (route.contains("redirect_with_query")) {
            std::lock_guard lock(redirects.mutex);
            redirects.locations[method + " " + target] = route["redirect_with_query"].get<std::string>();
            continue;
        }
        if (route.contains("fail_first")) {
            std::lock_guard lock(redirects.mutex);
            redirects.failing[method + " " + target] = { route["fail_first"].value("count", 1), route["fail_first"].value("status", 503) };
        }
        site.set(method, target, reply_of(route));
    }
}

void serve_redirects(StandInSite& site, const std::shared_ptr<QueryRedirects>& redirects)
{
    site.set_handler([redirects](const RecordedRequest& request) -> std::optional<Reply> {
        std::lock_guard lock(redirects->mutex);
        for (const auto& key : { request.method + " " + request.target, request.method + " " + request.path }) {
            auto failing = redirects->failing.find(key);
            if (failing != redirects->failing.end() && failing->second.left > 0) {
                --failing->second.left;
                return skyloft::testing::json_reply("{}", failing->second.status);
            }
        }
        const std::string key = request.method + " " + request.path;
        for (const auto& [pattern, location] : redirects->locations) {
            const bool matches = pattern.ends_with('*') ? key.starts_with(pattern.substr(0, pattern.size() - 1)) : key == pattern;
            if (matches)
                return skyloft::testing::redirect_reply(joined(location, query_of(request.target)));
        }
        return std::nullopt;
    });
}

nlohmann::json requests_json(const StandInSite& site)
{
    nlohmann::json list = nlohmann::json::array();
    for (const RecordedRequest& request : site.requests()) {
        list.push_back({ { "method", request.method }, { "target", request.target },
            { "authorization", request.header("authorization").value_or("") } });
    }
    return list;
}

// One command line; the answer line, or the reason it was refused.
std::string run_command(StandInSite& site, const std::shared_ptr<QueryRedirects>& redirects, const std::string& line)
{
    nlohmann::json command;
    try {
        command = nlohmann::json::parse(line);
        if (command.contains("routes")) {
            apply_routes(site, *redirects, command["routes"]);
            return "ok";
        }
    } catch (const std::exception& e) {
        return std::string("error ") + e.what();
    }
    if (command.value("clear", false)) {
        site.clear();
        {
            std::lock_guard lock(redirects->mutex);
            redirects->locations.clear();
            redirects->failing.clear();
        }
        serve_redirects(site, redirects);
        return "ok";
    }
    if (command.value("requests", false))
        return requests_json(site).dump();
    return "error unknown command";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: standin-site ROUTES.json\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json routes;
    try {
        routes = nlohmann::json::parse(text.str());
    } catch (const std::exception& e) {
        std::cerr << "routes: " << e.what() << "\n";
        return 2;
    }
    auto site = StandInSite::start();
    if (!site) {
        std::cerr << "stand-in: " << site.error() << "\n";
        return 1;
    }
    auto redirects = std::make_shared<QueryRedirects>();
    serve_redirects(**site, redirects);
    try {
        apply_routes(**site, *redirects, routes.value("routes", nlohmann::json::array()));
    } catch (const std::exception& e) {
        std::cerr << "routes: " << e.what() << "\n";
        return 2;
    }
    std::cout << "origin " << (*site)->origin() << "\nca " << (*site)->ca_file().string() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty())
            std::cout << run_command(**site, redirects, line) << std::endl;
    }
    (*site)->wait();
    return 0;
}
