// The probe's body: the front loads it once the command line is answered.
extern "C" int orvikProgramMain(int, char**) {
    return 0;
}
