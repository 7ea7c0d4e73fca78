#include "services/allocator_tuning.h"

#include <QTest>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Under AddressSanitizer the sanitizer's allocator serves malloc, not glibc's.
#if defined(__SANITIZE_ADDRESS__)
#define SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZED_ALLOCATOR 1
#endif
#endif

class tst_AllocatorTuning : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void takesEffectWhereTheAllocatorHasTheCalls();
};

// The calls are made on glibc and nowhere else: a guard that never sees glibc would quietly keep
// the process's freed memory for good.
void tst_AllocatorTuning::takesEffectWhereTheAllocatorHasTheCalls()
{
    tuneAllocatorForBursts();
#if defined(__GLIBC__) && !defined(SANITIZED_ALLOCATOR)
    // A block of a few megabytes comes from the heap, not from a mapping of its own.
    const struct mallinfo2 before = mallinfo2();
    auto *block = static_cast<char *>(std::malloc(4 * 1024 * 1024));
    QVERIFY(block);
    std::memset(block, 1, 4 * 1024 * 1024);
    const struct mallinfo2 during = mallinfo2();
    QCOMPARE(during.hblkhd, before.hblkhd);
    std::free(block);
#endif
#if defined(__GLIBC__)
    QVERIFY(releaseFreedMemory());
#else
    QVERIFY(!releaseFreedMemory());
#endif
}

QTEST_APPLESS_MAIN(tst_AllocatorTuning)
#include "tst_allocator_tuning.moc"
