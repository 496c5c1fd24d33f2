import QtQuick
import Velmo.UI

// Plain text the user can select and copy, wrapping at its width, in the primary colour unless
// told otherwise.
TextEdit {
    textFormat: TextEdit.PlainText
    color: Theme.primary
    wrapMode: TextEdit.Wrap
    readOnly: true
    selectByMouse: true
    selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.35)
    selectedTextColor: Theme.primary
}
