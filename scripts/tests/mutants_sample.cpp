#include <vector>
#define LIMIT(a, b) ((a) < (b))
// if (a < b) only a comment
bool f(int first, const std::string& second) {
    std::vector<int> shifts{1 << 2, x >> 1};
    if (a < b && !done("x < y", '<')) {
        return g(a, b);
    }
    count = limit >= 10 ? 0 : 1;
    send(data,
         size);
    ok = p->ready != true; /* a < b */
}
