#pragma once

// A stand-in site with a site configuration pointed at it, a token store and the process's
// log in a temporary folder, for the tests of the site bodies.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "log/log.h"
#include "platform/credential_store.h"
#include "site/config.h"
#include "standin/standin_site.h"
#include "support/process_log.h"
#include "support/temp_dir.h"

namespace skyloft::site {

class SiteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto started = skyloft::testing::StandInSite::start();
        ASSERT_TRUE(started) << started.error();
        site = std::move(*started);
        context.config.site_origin = site->origin();
        context.config.image_origin = "https://images.skyloft.example";
        context.config.extra_ca_file = site->ca_file();
        context.config.request_deadline = std::chrono::milliseconds(10000);
        context.credentials = &store;
        ASSERT_TRUE(store.write(TOKEN));
        log_offset = log_text().size();
    }

    // "/api/v1" + path
    static std::string api(const std::string& path) { return "/api/v1" + path; }

    void reply_json(const std::string& method, const std::string& target, std::string body, int status = 200)
    {
        site->set(method, target, skyloft::testing::json_reply(std::move(body), status));
    }

    // The log lines written since the test began.
    std::string new_log() const { return log_text().substr(log_offset); }

    static std::string log_text() { return skyloft::testing::process_log_text(); }

    static constexpr const char* TOKEN = "tok-123";
    std::unique_ptr<skyloft::testing::StandInSite> site;
    platform::MemoryCredentialStore store;
    SiteContext context;
    std::size_t log_offset = 0;
};

}  // namespace skyloft::site
