// The widget tests run inside one QApplication that lives exactly as long as main: a static one would be
// torn down after Qt's own statics.
#include <gtest/gtest.h>
#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
