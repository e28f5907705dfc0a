// Small makers for the settings windows' controls, named by their ids.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace hwconsole {

template <class T>
T* Named(T* widget, const char* id) {
  widget->setObjectName(id);
  return widget;
}

inline QPushButton* Button(const char* id, const char* text) { return Named(new QPushButton(text), id); }

// An edit that takes digits only, as the port boxes do.
inline QLineEdit* DigitsOnly(QLineEdit* edit) {
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
  return edit;
}

}  // namespace hwconsole
