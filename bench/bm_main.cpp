#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "services/allocator_tuning.h"

// The services complete on an event loop, so the benchmarks run inside an application object.
// The allocator is tuned as in the program itself, so that the figures are the program's.
int main(int argc, char **argv)
{
    tuneAllocatorForBursts();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
