// Runs a scenario once per host call it makes, with that call failing (or,
// for progress reports, answering "cancel"), on a fresh test host each time.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tests/support/test_host.h"

namespace norvo::test {

// One injectable fault and the counter of the calls it can hit.
struct FaultKind {
    const char* name;
    int TestHost::*fault;
    int TestHost::*calls;
    bool isCancel() const { return fault == &TestHost::cancelAtProgress; }
};

inline constexpr FaultKind kAllocFault{"alloc", &TestHost::failAlloc, &TestHost::allocCalls};
inline constexpr FaultKind kOpenFault{"open", &TestHost::failOpen, &TestHost::openCalls};
inline constexpr FaultKind kOpenTempFault{"openTemp", &TestHost::failOpenTemp, &TestHost::openTempCalls};
inline constexpr FaultKind kSeekFault{"seek", &TestHost::failSeek, &TestHost::seekCalls};
inline constexpr FaultKind kReadFault{"read", &TestHost::failRead, &TestHost::readCalls};
inline constexpr FaultKind kWriteFault{"write", &TestHost::failWrite, &TestHost::writeCalls};
inline constexpr FaultKind kCancel{"cancel", &TestHost::cancelAtProgress, &TestHost::progressCalls};

// For every kind and every N up to the number of such calls the clean run
// made: run(host, kind, n) on a fresh host whose Nth call of that kind fails.
// Every kind must have been called at least once by the clean run.
template <class Run>
void sweepFaults(const TestHost& clean, std::initializer_list<FaultKind> kinds, Run run) {
    for (const FaultKind& k : kinds) {
        ASSERT_GT(clean.*k.calls, 0) << k.name;
        for (int n = 1; n <= clean.*k.calls; ++n) {
            SCOPED_TRACE(std::string(k.name) + " call " + std::to_string(n));
            TestHost host;
            host.*k.fault = n;
            run(host, k, n);
        }
    }
}

}  // namespace norvo::test
