// Static texts that remember what they show and touch their window only when
// the text or number changes: refreshing an unchanged field costs no repaint.
#pragma once

#include <cstdint>

class TWindow;

class TStrStatic {
public:
    // Stands for the text control `id` of the download dialog shown in `window`.
    TStrStatic(TWindow& window, int id);
    TStrStatic(const TStrStatic&) = delete;
    TStrStatic& operator=(const TStrStatic&) = delete;

    // Shows `text`, cut to its first 99 characters, unless it is shown already.
    void SetText(const char* text);
    const char* GetText() const { return Text; }
    int Id() const { return id_; }

    static constexpr int TextLimit = 100;

private:
    char Text[TextLimit];  // the text last given to the window
    TWindow& window_;
    int id_;
};

class TNumStatic {
public:
    TNumStatic(TWindow& window, int id);
    TNumStatic(const TNumStatic&) = delete;
    TNumStatic& operator=(const TNumStatic&) = delete;

    // Shows `value` as a signed decimal, unless it is shown already.
    void SetValue(int32_t value);
    int32_t GetValue() const { return Value; }
    int Id() const { return id_; }

private:
    int32_t Value;  // the number last shown
    TWindow& window_;
    int id_;
};
