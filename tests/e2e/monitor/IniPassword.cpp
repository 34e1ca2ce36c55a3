// Test support: prints the form in which Vanteo.ini stores the password read from standard
// input (never from the command line, where other users could read it).
#include "Vanteo.Utils.Crypt.h"

#include <iostream>
#include <string>

int main() {
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    std::cout << Vanteo::Scramble(password) << '\n';
    return 0;
}
