#include "platform/thread_name.h"

#include <cstring>
#include <pthread.h>

void NameThisThread(const char* name)
{
    // Linux refuses a longer name whole rather than cut it.
    char kept[16] = {};
    std::strncpy(kept, name, sizeof kept - 1);
    pthread_setname_np(pthread_self(), kept);
}
