// Everything firmware must not use: global new and delete, exceptions and run-time type
// information.

#include <stdexcept>
#include <typeinfo>

struct Base {
    virtual ~Base() = default;
};
struct Derived : Base {};

int* forbidden_new() {
    return new int(1);
}

void forbidden_delete(int* value) {
    delete value;
}

void forbidden_throw() {
    throw std::runtime_error("firmware never throws");
}

const char* forbidden_typeid(const Base& object) {
    return typeid(object).name();
}

bool forbidden_dynamic_cast(Base* object) {
    return dynamic_cast<Derived*>(object) != nullptr;
}
