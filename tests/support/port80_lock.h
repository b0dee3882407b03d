// Port 80 is the program's one port: whatever runs the program (these tests,
// the benchmark and the soak) takes this lock first, so that two runs on one
// machine never meet there.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

class Port80Lock {
public:
    Port80Lock() : fd(open("/tmp/brenvik-port80.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666))
    {
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) == 0)
            return;
        // Said, so that a test that times out meanwhile shows why.
        std::fprintf(stderr, "Waiting for port 80: another run on this machine holds /tmp/brenvik-port80.lock\n");
        flock(fd, LOCK_EX);
    }
    ~Port80Lock()
    {
        if (fd >= 0)
            close(fd);
    }
    Port80Lock(const Port80Lock&) = delete;
    Port80Lock& operator=(const Port80Lock&) = delete;

private:
    int fd;
};
