// A program made with the application main, for its tests: says when it has launched and terminated.
// With "--count-instances" it only prints how many other copies of it run.
#include "platform/app/application.h"
#include "platform/apps/apps.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--count-instances") == 0)
        return std::printf("%zu\n", orvik::apps::otherInstances().size()) > 0 ? 0 : 1;
    return orvik::app::run(argc, argv,
                           {.didFinishLaunching = [] { std::printf("launched\n"), std::fflush(stdout); },
                            .willTerminate = [] { std::printf("terminated\n"), std::fflush(stdout); }});
}
