#include "pages/my_app.h"
#include "services/allocator_tuning.h"

int main(int argc, char *argv[])
{
    tuneAllocatorForBursts();
    return MyApp::run(argc, argv);
}
