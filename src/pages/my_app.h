#pragma once

#include <QString>

// The root of the application: title, colour scheme, locale and the main window.
class MyApp
{
public:
    static int run(int argc, char *argv[]);
    // (the shell's implementation fills this in)
};
