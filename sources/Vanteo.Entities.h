// The base of every data record of the system.
#pragma once

#include <string>

namespace Vanteo {

// The persistent-object base: an object that may know who created it and answers its
// class name (which the log and the error messages use).
class TPersistent {
public:
    virtual ~TPersistent() = default;
    virtual const char* ClassName() const { return "TPersistent"; }
    // The object that created this one; null when none.
    virtual TPersistent* GetOwner() const { return nullptr; }
};

class TCustomEntity : public TPersistent {
public:
    explicit TCustomEntity(TPersistent* AOwner) : Owner(AOwner) {}
    const char* ClassName() const override { return "TCustomEntity"; }
    TPersistent* GetOwner() const override { return Owner; }

    // No entity of the system has a JSON form: both raise ENotImplemented.
    virtual std::string GetJson() const;
    virtual void SetJson(const std::string& AValue);
    std::string Json() const { return GetJson(); }
    void SetJsonText(const std::string& AValue) { SetJson(AValue); }

    // Not owned; may be null.
    TPersistent* Owner;
};

} // namespace Vanteo
