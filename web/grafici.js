// The charts: the learning curve and the gallery (the held-out digits the network gets wrong and
// its first layer's weights as tiles). They draw what they are given.
"use strict";

// The curve, a point {x: epochs seen, addestramento, tenuti, nuova: an epoch starts there} at a
// time; the epoch's own line is broken where each epoch starts, as the program counts it.
function disegnaCurva(punti) {
  const tela = $("curva"), c = tela.getContext("2d");
  const L = tela.width, A = tela.height, margine = 36;
  c.clearRect(0, 0, L, A);
  c.strokeStyle = "#bbb";
  c.fillStyle = "#555";
  c.font = "12px sans-serif";
  c.lineWidth = 1;
  for (let p = 0; p <= 100; p += 25) {
    const y = A - margine / 2 - (A - margine) * p / 100;
    c.beginPath();
    c.moveTo(margine, y);
    c.lineTo(L - 8, y);
    c.stroke();
    c.fillText(p + "%", 2, y + 4);
  }
  const epoche = Math.max(1, Math.ceil(punti.at(-1)?.x ?? 1));
  for (let e = 0; e <= epoche; ++e) {
    const x = margine + (L - margine - 8) * e / epoche;
    c.fillText(String(e), x - 3, A - 2);
  }
  const linea = (campo, colore) => {
    c.strokeStyle = colore;
    c.lineWidth = 2;
    c.beginPath();
    punti.forEach((p, i) => {
      const x = margine + (L - margine - 8) * p.x / epoche, y = A - margine / 2 - (A - margine) * p[campo];
      if (i === 0 || (p.nuova && campo === "addestramento")) c.moveTo(x, y);
      else c.lineTo(x, y);
    });
    c.stroke();
  };
  linea("addestramento", "#d2691e");
  linea("tenuti", "#1e6fd2");
}

// The gallery from the worker's message: the wrong answers, then the tiles.
function galleria(m) {
  const sbagliati = $("sbagliati");
  sbagliati.textContent = "";
  for (const s of m.sbagliati) {
    const figura = document.createElement("figure");
    const tela = document.createElement("canvas");
    tela.width = tela.height = 28;
    const c = tela.getContext("2d"), immagine = c.createImageData(28, 28);
    for (let i = 0; i < 784; ++i) immagine.data.set([s.pixel[i], s.pixel[i], s.pixel[i], 255], 4 * i);
    c.putImageData(immagine, 0, 0);
    const didascalia = document.createElement("figcaption");
    didascalia.innerHTML = "<b>" + s.risposta + "</b> (" + s.label + ")";
    figura.append(tela, didascalia);
    sbagliati.append(figura);
  }
  const tela = $("tessere"), c = tela.getContext("2d");
  const perRiga = Math.ceil(Math.sqrt(m.tessere));
  const lato = Math.floor(tela.width / perRiga);
  c.clearRect(0, 0, tela.width, tela.height);
  const immagine = c.createImageData(28, 28);
  for (let k = 0; k < m.tessere; ++k) {
    const pesi = m.pesi.subarray(k * 784, (k + 1) * 784);
    let massimo = 1e-9;
    for (const w of pesi) massimo = Math.max(massimo, Math.abs(w));
    for (let i = 0; i < 784; ++i) {
      const v = pesi[i] / massimo;
      immagine.data.set(v >= 0 ? [255, 255 * (1 - v), 255 * (1 - v), 255] : [255 * (1 + v), 255 * (1 + v), 255, 255], 4 * i);
    }
    const fuori = new OffscreenCanvas(28, 28);
    fuori.getContext("2d").putImageData(immagine, 0, 0);
    c.imageSmoothingEnabled = false;
    c.drawImage(fuori, (k % perRiga) * lato, Math.floor(k / perRiga) * lato, lato - 1, lato - 1);
  }
}
