/**
 * @file KernelTesting.h
 * The kernel's accounting and fault switches, for the tests, the fuzz targets and the
 * benchmarks: how many blocks and files a call left behind, and allocations and file operations
 * made to fail on purpose. Not installed: no host needs them, and only the tests' copy of the
 * library (build's testing/ folder) defines them. The counters are process-wide and thread-safe.
 */
#ifndef JBGFILTER_KERNELTESTING_H
#define JBGFILTER_KERNELTESTING_H

#include "KernelHost.h"

#ifdef __cplusplus
extern "C" {
#endif

/** One outstanding block of the allocation service. */
typedef struct KernelAllocationInfo KernelAllocationInfo;
struct KernelAllocationInfo {
    const wchar_t* sourceModule; /**< as given to kernelAllocate */
    int sourceLine;              /**< as given to kernelAllocate */
    size_t bytes;                /**< the block's size */
};

/** @return blocks now outstanding in the allocation service. */
JBG_KERNEL_API size_t kernelOutstandingAllocations(void);
/** Copies up to `capacity` records of outstanding blocks. @return how many are outstanding. */
JBG_KERNEL_API size_t kernelListOutstanding(KernelAllocationInfo* records, size_t capacity);
/** @return allocations made so far through kernelAllocate (successful or failed). */
JBG_KERNEL_API size_t kernelAllocationCount(void);
/** Makes the n-th call of kernelAllocate from now (1 = the next one) fail; 0 switches it off. */
JBG_KERNEL_API void kernelFailAllocationAt(size_t n);

/** @return files now open through kernelOpen. */
JBG_KERNEL_API size_t kernelOpenFileCount(void);

/** The file operations a fault can hit. */
enum KernelFileOperation { KernelFileRead = 0, KernelFileWrite = 1 };
/** The file-operation enumeration under one name in C and C++. */
typedef enum KernelFileOperation KernelFileOperation;
/**
 * The n-th call of the operation from now (1 = the next one) moves at most `limit` bytes, or
 * fails with -1 when `limit` is negative. One fault per operation; a new one replaces it.
 */
JBG_KERNEL_API void kernelInjectFileFault(KernelFileOperation operation, uint32_t n, int32_t limit);
/** Disarms every file fault. */
JBG_KERNEL_API void kernelClearFileFaults(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* JBGFILTER_KERNELTESTING_H */
