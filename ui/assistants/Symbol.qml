import QtQuick

// One of the few system symbols this window uses, drawn in a colour: "checkmark.circle.fill",
// "xmark.circle.fill", "info.circle.fill", "plus", "trash.fill", "brain.head.profile".
// Stands in for the application's Icons map until it lands.
Canvas {
    id: symbol
    property string name
    property color color: "white"
    property real size: 14

    implicitWidth: size
    implicitHeight: size
    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        const s = Math.min(width, height);
        ctx.reset();
        ctx.fillStyle = symbol.color;
        ctx.strokeStyle = symbol.color;
        ctx.lineCap = "round";
        ctx.lineJoin = "round";
        ctx.lineWidth = Math.max(1.2, s / 9);
        const c = s / 2;
        function disc() {
            ctx.beginPath();
            ctx.arc(c, c, c, 0, 2 * Math.PI);
            ctx.fill();
        }
        function cutout(draw) {
            ctx.globalCompositeOperation = "destination-out";
            draw();
            ctx.globalCompositeOperation = "source-over";
        }
        switch (name) {
        case "checkmark.circle.fill":
            disc();
            cutout(() => {
                    ctx.beginPath();
                    ctx.moveTo(s * 0.28, s * 0.52);
                    ctx.lineTo(s * 0.44, s * 0.68);
                    ctx.lineTo(s * 0.72, s * 0.34);
                    ctx.stroke();
                });
            break;
        case "xmark.circle.fill":
            disc();
            cutout(() => {
                    ctx.beginPath();
                    ctx.moveTo(s * 0.33, s * 0.33);
                    ctx.lineTo(s * 0.67, s * 0.67);
                    ctx.moveTo(s * 0.67, s * 0.33);
                    ctx.lineTo(s * 0.33, s * 0.67);
                    ctx.stroke();
                });
            break;
        case "info.circle.fill":
            disc();
            cutout(() => {
                    ctx.beginPath();
                    ctx.moveTo(c, s * 0.45);
                    ctx.lineTo(c, s * 0.74);
                    ctx.stroke();
                    ctx.beginPath();
                    ctx.arc(c, s * 0.28, s * 0.07, 0, 2 * Math.PI);
                    ctx.fill();
                });
            break;
        case "plus":
            ctx.beginPath();
            ctx.moveTo(c, s * 0.15);
            ctx.lineTo(c, s * 0.85);
            ctx.moveTo(s * 0.15, c);
            ctx.lineTo(s * 0.85, c);
            ctx.stroke();
            break;
        case "trash.fill":
            ctx.fillRect(s * 0.12, s * 0.18, s * 0.76, s * 0.1);
            ctx.fillRect(s * 0.38, s * 0.08, s * 0.24, s * 0.12);
            ctx.beginPath();
            ctx.moveTo(s * 0.2, s * 0.32);
            ctx.lineTo(s * 0.8, s * 0.32);
            ctx.lineTo(s * 0.73, s * 0.94);
            ctx.lineTo(s * 0.27, s * 0.94);
            ctx.closePath();
            ctx.fill();
            break;
        case "brain.head.profile":
            ctx.beginPath();
            ctx.moveTo(s * 0.3, s * 0.95);
            ctx.lineTo(s * 0.3, s * 0.72);
            ctx.bezierCurveTo(s * 0.05, s * 0.55, s * 0.1, s * 0.08, s * 0.5, s * 0.08);
            ctx.bezierCurveTo(s * 0.8, s * 0.08, s * 0.9, s * 0.3, s * 0.85, s * 0.45);
            ctx.lineTo(s * 0.95, s * 0.62);
            ctx.lineTo(s * 0.85, s * 0.65);
            ctx.lineTo(s * 0.85, s * 0.82);
            ctx.lineTo(s * 0.65, s * 0.82);
            ctx.lineTo(s * 0.65, s * 0.95);
            ctx.stroke();
            ctx.lineWidth = Math.max(1, s / 14);
            ctx.beginPath();
            ctx.arc(s * 0.45, s * 0.38, s * 0.14, 0.5, 5.5);
            ctx.stroke();
            break;
        }
    }
}
