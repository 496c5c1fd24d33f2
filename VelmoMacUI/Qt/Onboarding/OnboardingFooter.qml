import QtQuick
import QtQuick.Layouts
import Velmo.UI

// Skip Setup at the left, Back and the forward buttons at the right. The forward buttons: Open
// the Menu Bar on done; on agents with ticked agents and no report yet, Next then Connect as the
// default; otherwise Connect (agents with ticked agents only) then Next as the default.
RowLayout {
    id: footer

    required property OnboardingFace face

    readonly property bool onDone: face.step === 4
    readonly property bool ticked: face.step === 1 && face.checkedConnects > 0
    readonly property bool connectFirst: ticked && !face.hasConnectReport
    // The button that Return presses.
    readonly property Item defaultButton: onDone ? openMenuBar : connectFirst ? connectDefault : nextDefault

    function pressDefault() {
        if (defaultButton.enabled) defaultButton.clicked()
    }

    PillButton {
        objectName: "skip"
        visible: !footer.onDone
        kind: Theme.Pill.quiet
        text: Texts.text("onboarding.skip")
        onClicked: footer.face.finish()
    }
    Item { Layout.fillWidth: true }
    PillButton {
        objectName: "back"
        visible: footer.face.step !== 0
        text: Texts.text("onboarding.back")
        onClicked: footer.face.goBack()
    }
    PillButton {
        objectName: "openMenuBar"
        id: openMenuBar
        visible: footer.onDone
        kind: Theme.Pill.primary
        text: Texts.text("onboarding.openMenuBar")
        onClicked: footer.face.finish()
    }
    PillButton {
        objectName: "nextBeforeConnect"
        visible: footer.connectFirst
        text: Texts.text("onboarding.next")
        onClicked: footer.face.next()
    }
    PillButton {
        id: connectDefault
        objectName: "connectDefault"
        visible: footer.connectFirst
        kind: Theme.Pill.primary
        enabled: !footer.face.busy
        text: footer.face.connectTitle
        onClicked: footer.face.connect()
    }
    PillButton {
        objectName: "connect"
        visible: footer.ticked && footer.face.hasConnectReport
        enabled: !footer.face.busy
        text: footer.face.connectTitle
        onClicked: footer.face.connect()
    }
    PillButton {
        id: nextDefault
        objectName: "next"
        visible: !footer.onDone && !footer.connectFirst
        kind: Theme.Pill.primary
        text: Texts.text("onboarding.next")
        onClicked: footer.face.next()
    }
}
