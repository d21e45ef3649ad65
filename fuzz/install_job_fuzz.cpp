// The install command's `job` argument, as an object and as an array.
#include "fuzz_support.h"
#include "install/job.h"
#include "install/site_job.h"

using namespace skyloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Input that is not JSON is skipped, so only parsed values reach the job readers.
    auto arguments = json::parse(fuzz::as_text(data, size));
    if (!arguments)
        return 0;
    auto job = install::parse_site_job(*arguments);
    if (job) {
        (void)install::install_id(*job);
        // Any job the site parser accepts must lead, through its install id, to a non-empty work
        // name.
        FUZZ_CHECK(!install::work_name(install::install_id(*job)).empty(), "a job has a work name");
    }
    // The map and array readers only get values of their own shape, while site_hashes_from_value
    // gets every value.
    if (arguments->is_object())
        (void)install::site_job_from_map(*arguments);
    if (arguments->is_array())
        (void)install::site_job_from_array(*arguments);
    (void)install::site_hashes_from_value(*arguments);
    return 0;
}
