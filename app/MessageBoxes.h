// The program's message boxes: modal, titled with the product title, above `parent`.
#pragma once

#include <string>

class QWidget;

namespace vantrel {

inline constexpr const char* ProductTitle = "Sonavel";

// No icon, one OK button.
void ShowPlainMessage(QWidget* parent, const std::string& text,
                      const std::string& caption = ProductTitle);
// Information icon, one OK button.
void ShowInformation(QWidget* parent, const std::string& text);
// Information icon, Yes and No; true for Yes.
bool AskYesNo(QWidget* parent, const std::string& text);
// Error icon, one OK button.
void ShowErrorMessage(QWidget* parent, const std::string& text);

} // namespace vantrel
