#include "OVPlatform/Core/IdleMemory.h"

#include <malloc.h>

namespace IdleMemory {

void releaseFreeHeap()
{
    ::malloc_trim(0);
}

}  // namespace IdleMemory
