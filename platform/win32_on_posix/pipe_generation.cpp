#include "platform/win32_on_posix/pipe_generation.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace posix_layer {

namespace {

// The current generation lives as long as a pipe end of it does, so that no
// descriptor is held while no pipe is open.
struct Generations {
    std::mutex mutex;
    std::weak_ptr<PipeGeneration> current;
};

// Never destroyed: pipe ends may be closed while the process exits.
Generations& TheGenerations()
{
    static Generations* generations = new Generations;
    return *generations;
}

}  // namespace

PipeGeneration::PipeGeneration() : abandoned(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PipeGeneration::~PipeGeneration()
{
    if (abandoned >= 0)
        close(abandoned);
}

void PipeGeneration::Abandon()
{
    const std::uint64_t one = 1;
    if (abandoned >= 0 && write(abandoned, &one, sizeof one) < 0) {
        // The counter cannot overflow from one write: it is readable already.
    }
}

std::shared_ptr<PipeGeneration> CurrentPipeGeneration()
{
    Generations& generations = TheGenerations();
    std::lock_guard<std::mutex> lock(generations.mutex);
    std::shared_ptr<PipeGeneration> current = generations.current.lock();
    if (!current) {
        current = std::make_shared<PipeGeneration>();
        generations.current = current;
    }
    return current;
}

void AbandonPipeGeneration()
{
    Generations& generations = TheGenerations();
    std::lock_guard<std::mutex> lock(generations.mutex);
    if (const std::shared_ptr<PipeGeneration> current = generations.current.lock())
        current->Abandon();
    generations.current.reset();
}

DWORD AwaitPipe(const HandleObject& pipe, short events)
{
    const int abandoned = pipe.generation ? pipe.generation->AbandonedDescriptor() : -1;
    pollfd watched[2] = {{pipe.fd, events, 0}, {abandoned, POLLIN, 0}};
    for (;;) {
        const int ready = poll(watched, abandoned >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return ErrorFromErrno(errno);
        if (abandoned >= 0 && (watched[1].revents & POLLIN) != 0)
            return ERROR_OPERATION_ABORTED;
        // Ready, or the other end is gone (POLLHUP, POLLERR): the call itself says which.
        return ERROR_SUCCESS;
    }
}

}  // namespace posix_layer
