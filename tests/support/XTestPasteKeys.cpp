// Types Control+V once through the application's XTest keys, as Insert does, on $DISPLAY; prints
// the key code lent to V for it ("lent 0": none) and then waits to be ended, holding whatever it
// lent, so that a test can end it as a crash ends the application.
//   xtest_paste_keys LOAN_RECORD
#include "platform/x11/X11KeystrokeInjector.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LOAN_RECORD\n", argv[0]);
        return 2;
    }
    X11KeystrokeInjector keys(QByteArray(), QString::fromLocal8Bit(argv[1]));
    if (!keys.postPaste()) {
        std::fprintf(stderr, "xtest_paste_keys: no keys sent\n");
        return 1;
    }
    std::printf("lent %u\n", keys.lentKeycode());
    std::fflush(stdout);
    return app.exec();
}
