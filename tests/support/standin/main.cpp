// The stand-in site as a program: serves scripted replies for manual runs and benchmarks.
//
//   standin-site ROUTES.json
//
// ROUTES.json: {"routes":[{"method":"GET","target":"/api/v1/user/me","status":200,
//   "headers":{"X-A":"b"},"body":"...","body_file":"path","gzip":false}]}
// Prints "origin {origin}" and "ca {file}" on two lines, then serves until killed.

#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "standin/standin_site.h"

int main(int argc, char** argv)
{
    using namespace skyloft::testing;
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
    for (const auto& route : routes.value("routes", nlohmann::json::array())) {
        Reply reply;
        reply.status = route.value("status", 200);
        reply.body = route.value("body", "");
        if (route.contains("body_file"))
            reply.body_file = route["body_file"].get<std::string>();
        reply.gzip = route.value("gzip", false);
        reply.ranges = route.value("ranges", false);
        bool has_type = false;
        const nlohmann::json headers = route.value("headers", nlohmann::json::object());
        for (const auto& [name, value] : headers.items()) {
            reply.headers.push_back({ name, value.get<std::string>() });
            has_type = has_type || name == "Content-Type";
        }
        if (!has_type)
            reply.headers.push_back({ "Content-Type", "application/json" });
        (*site)->set(route.value("method", "GET"), route.value("target", "/"), std::move(reply));
    }
    std::cout << "origin " << (*site)->origin() << "\nca " << (*site)->ca_file().string() << std::endl;
    (*site)->wait();
    return 0;
}
