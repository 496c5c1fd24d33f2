import QtQuick
import Velmo.UI

// One line of feedback under the setup controls: the model's error in the warning ink, else its
// message in the secondary colour, else nothing.
Text {
    id: messages

    property SetupFace setup

    readonly property bool showsError: setup !== null && setup.error !== ""

    visible: text !== ""
    text: !setup ? "" : showsError ? setup.error : setup.message
    textFormat: Text.PlainText
    font: Theme.callout
    color: showsError ? Theme.warning : Theme.secondary
    wrapMode: Text.Wrap
}
