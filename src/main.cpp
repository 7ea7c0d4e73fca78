#include "cli/command_line.h"
#include "pages/my_app.h"
#include "services/allocator_tuning.h"
#include "services/descriptor_limit.h"

int main(int argc, char *argv[])
{
    tuneAllocatorForBursts();
    raiseDescriptorLimit();
    // `quillon send ...` and `quillon listen ...` run without a window; `quillon` alone opens it.
    if (const std::optional<int> status = runCommandLine(argc, argv))
        return *status;
    return MyApp::run(argc, argv);
}
