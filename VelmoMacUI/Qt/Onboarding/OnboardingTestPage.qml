import QtQuick
import QtQuick.Layouts
import Velmo.UI

// The test step: the demo card, always the same, and what became of the demo, with Send where
// another one may go.
ColumnLayout {
    id: page

    required property OnboardingFace face
    readonly property int demo: face.demo
    readonly property bool allowed: demo === OnboardingFace.Demo.allowed
    readonly property bool answered: allowed || demo === OnboardingFace.Demo.denied

    spacing: 14

    OnboardingPageTitle {
        objectName: "pageTitle"
        text: Texts.text("onboarding.testTitle")
    }
    Text {
        Layout.fillWidth: true
        text: Texts.text("onboarding.testExplanation")
        textFormat: Text.PlainText
        font: Theme.font(12)
        color: Theme.secondary
        wrapMode: Text.Wrap
    }
    Rectangle {
        objectName: "demoCard"
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 24
        radius: 10
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
        border.width: 1.5
        border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.6)
        ColumnLayout {
            id: card
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                AgentChip { agent: page.face.demoAgent }
                Rectangle {
                    objectName: "demoChip"
                    implicitWidth: demoText.implicitWidth + 12
                    implicitHeight: demoText.implicitHeight + 2
                    radius: height / 2
                    color: Theme.accent
                    Text {
                        id: demoText
                        anchors.centerIn: parent
                        text: Texts.text("onboarding.demoChip")
                        textFormat: Text.PlainText
                        font: Theme.font(10, 800)
                        color: Theme.onAccent
                    }
                }
                Item { Layout.fillWidth: true }
                RiskChip {
                    objectName: "riskChip"
                    risk: page.face.demoRisk
                }
            }
            Text {
                objectName: "demoCommand"
                text: page.face.demoCommand
                textFormat: Text.PlainText
                font: Theme.font(14, 600, true)
                color: Theme.primary
            }
            Text {
                text: page.face.demoFolder
                textFormat: Text.PlainText
                font: Theme.font(10)
                color: Theme.secondary
            }
        }
    }

    // What became of the demo.
    RowLayout {
        objectName: "demoStatus"
        Layout.fillWidth: true
        spacing: 8
        Spinner {
            objectName: "spinner"
            visible: page.demo === OnboardingFace.Demo.sending || page.demo === OnboardingFace.Demo.waiting
        }
        Symbol {
            visible: page.answered
            name: page.allowed ? "checkmark.circle.fill" : "xmark.circle.fill"
            color: page.allowed ? Theme.green : Theme.accent
            implicitWidth: 16
            implicitHeight: 16
        }
        Text {
            objectName: "demoLine"
            visible: text !== ""
            Layout.fillWidth: page.demo === OnboardingFace.Demo.acknowledged || page.demo === OnboardingFace.Demo.idle
            text: page.face.demoLine
            textFormat: Text.PlainText
            font: page.answered ? Theme.font(13, 600)
                : page.demo === OnboardingFace.Demo.waiting ? Theme.font(12, 500) : Theme.font(12)
            color: page.allowed ? Theme.green
                 : page.demo === OnboardingFace.Demo.denied ? Theme.accent
                 : page.demo === OnboardingFace.Demo.failed ? Theme.red
                 : page.demo === OnboardingFace.Demo.idle ? Theme.secondary : Theme.primary
            wrapMode: Text.Wrap
        }
        PillButton {
            objectName: "send"
            visible: (page.demo === OnboardingFace.Demo.idle && page.face.hasTarget)
                     || page.demo === OnboardingFace.Demo.expired || page.demo === OnboardingFace.Demo.failed
            kind: Theme.Pill.primary
            text: Texts.text("onboarding.sendTest")
            // The model moves the demo on; the click returns at once.
            onClicked: Qt.callLater(page.face.sendDemo)
        }
        Item { Layout.fillWidth: true }
    }
    // Keeps the page at the top of its room.
    Item { Layout.fillHeight: true }
}
