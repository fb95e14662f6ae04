// A program made with the application main, for its tests: says when it has launched and terminated.
// With "--count-instances" it only prints how many other copies of it run; with "--hang" its main thread
// waits in a read that never ends once it has launched; with "--slow-end" it quits as usual, but the end of
// the process after main waits in such a read, once its static objects are gone.
#include "platform/app/application.h"
#include "platform/apps/apps.h"

#include <unistd.h>
#include <cstdio>
#include <cstring>

namespace {

void hang() {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return;
    char byte = 0;
    [[maybe_unused]] auto read = ::read(pipe[0], &byte, 1);  // nobody writes, and the write end stays open
}

bool slowEnd = false;

// Run by the C library after the static objects' destructors.
__attribute__((destructor)) void endSlowly() {
    if (slowEnd)
        hang();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--count-instances") == 0)
        return std::printf("%zu\n", orvik::apps::otherInstances().size()) > 0 ? 0 : 1;
    const bool hangs = argc > 1 && std::strcmp(argv[1], "--hang") == 0;
    slowEnd = argc > 1 && std::strcmp(argv[1], "--slow-end") == 0;
    return orvik::app::run(argc, argv,
                           {.didFinishLaunching =
                                [hangs] {
                                    std::printf("launched\n"), std::fflush(stdout);
                                    if (hangs)
                                        hang();
                                },
                            .willTerminate = [] { std::printf("terminated\n"), std::fflush(stdout); }});
}
