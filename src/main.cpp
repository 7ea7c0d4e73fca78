#include "pages/my_app.h"
#include "services/allocator_tuning.h"
#include "services/descriptor_limit.h"

int main(int argc, char *argv[])
{
    tuneAllocatorForBursts();
    raiseDescriptorLimit();
    return MyApp::run(argc, argv);
}
