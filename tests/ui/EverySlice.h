#pragma once
// Long work on the main thread made to give way at every step: while one of these lives, every
// point between slices is due and calls the handler (a test routes a message there, or looks at
// what the work has done so far). The usual interval and no handler come back when it goes.

#include "foundation/RunLoop.h"

#include <functional>
#include <utility>

namespace uitest {

class EverySlice {
public:
    explicit EverySlice(std::function<void()> handler) {
        foundation::RunLoop::setSliceInterval(0);
        foundation::RunLoop::setBetweenSlicesHandler(std::move(handler));
    }
    ~EverySlice() {
        foundation::RunLoop::setBetweenSlicesHandler({});
        foundation::RunLoop::setSliceInterval(foundation::RunLoop::kSliceInterval);
    }
    EverySlice(const EverySlice&) = delete;
    EverySlice& operator=(const EverySlice&) = delete;
};

}  // namespace uitest
