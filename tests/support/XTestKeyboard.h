#pragma once
#include <memory>
#include <string>

namespace platform::desktop {
class XConnection;
}

namespace test_support {

// Presses keys on the current DISPLAY through XTest, as a user at the keyboard would.
class XTestKeyboard {
public:
    XTestKeyboard();
    ~XTestKeyboard();
    bool available() const { return connection_ != nullptr; }

    // Keys by X keysym name ("Alt_L", "Super_L", "Escape", "a").
    void press(const std::string &keysym);
    void release(const std::string &keysym);
    void tap(const std::string &keysym);
    // Types UTF-8 text, mapping a spare key to each character the layout lacks.
    void type(const std::string &text);
    // Waits until the server has handled every request so far.
    void sync();

    platform::desktop::XConnection &connection() { return *connection_; }

private:
    void key(unsigned int code, bool down);
    unsigned int codeOf(unsigned long keysym);

    std::unique_ptr<platform::desktop::XConnection> connection_;
};

} // namespace test_support
