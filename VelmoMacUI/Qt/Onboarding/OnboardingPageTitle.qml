import QtQuick
import QtQuick.Layouts
import Velmo.UI

// The first line of every onboarding page: large, heavy, wrapping onto as many lines as it needs.
Text {
    textFormat: Text.PlainText
    Layout.fillWidth: true
    font: Theme.font(24, 900)
    color: Theme.primary
    wrapMode: Text.Wrap
}
