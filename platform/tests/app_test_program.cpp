// A program made with the application main, for its tests: says when it has launched and terminated.
#include "platform/app/application.h"

#include <cstdio>

int main(int argc, char** argv) {
    return orvik::app::run(argc, argv,
                           {.didFinishLaunching = [] { std::printf("launched\n"), std::fflush(stdout); },
                            .willTerminate = [] { std::printf("terminated\n"), std::fflush(stdout); }});
}
