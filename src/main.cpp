#include "pages/my_app.h"

int main(int argc, char *argv[])
{
    return MyApp::run(argc, argv);
}
