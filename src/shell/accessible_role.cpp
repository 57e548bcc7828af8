/*
 * Tags a widget with a role in a dynamic property. It also installs, once per process, a Qt
 * accessibility factory that reads the tag back and builds a QAccessibleWidget with that role.
 */
#include "shell/accessible_role.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

#include <mutex>

namespace korvane {
namespace {

constexpr const char* kRoleProperty = "korvaneAccessibleRole";

QAccessibleInterface* RoleFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    const QVariant role = widget->property(kRoleProperty);
    // An untagged widget returns null, which leaves it to Qt's other factories and its default
    // interface.
    if (!role.isValid()) return nullptr;
    return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
}

} // namespace

void SetAccessibleRole(QWidget* widget, QAccessible::Role role)
{
    // Qt keeps a process-wide list of factories: this one goes in once.
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(RoleFactory); });
    widget->setProperty(kRoleProperty, static_cast<int>(role));
}

} // namespace korvane
