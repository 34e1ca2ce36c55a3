// Renewguard's program entry.
#include "Vanteo.Service.Renewguard.h"

int main(int argc, char** argv) {
    return Vanteo::RunServiceProgram(argc, argv, [] {
        return std::unique_ptr<Vanteo::TCustomServiceModule>(std::make_unique<Vanteo::TRenewguardService>());
    });
}
