// The pad: the stroke, the one drawing at a time it sends the worker, the 28x28 it gets back and
// the ten outputs as bars. Loaded before pagina.js, whose state and invia it uses once drawn on.
"use strict";

const lavagna = document.getElementById("lavagna");
const penna = lavagna.getContext("2d", { willReadFrequently: true });
let tratto = null;        // the last point of the stroke being drawn
let inviato = false;      // a drawing is with the worker
let daInviare = false;    // another one waits for its answer

function pulisci() {
  penna.fillStyle = "#fff";
  penna.fillRect(0, 0, lavagna.width, lavagna.height);
  ultimoDisegno = null;
  $("risposta").textContent = "?";
  $("anteprima").getContext("2d").clearRect(0, 0, 28, 28);
  disegnaBarre([]);
}

function punto(evento) {
  const r = lavagna.getBoundingClientRect();
  return [(evento.clientX - r.left) * lavagna.width / r.width, (evento.clientY - r.top) * lavagna.height / r.height];
}

lavagna.addEventListener("pointerdown", (evento) => {
  try {
    lavagna.setPointerCapture(evento.pointerId);  // the stroke goes on past the pad's edge
  } catch (e) {
    // a pointer the browser no longer tracks: the stroke stays within the pad
  }
  tratto = punto(evento);
  penna.beginPath();
  penna.arc(tratto[0], tratto[1], 9, 0, 2 * Math.PI);
  penna.fillStyle = "#111";
  penna.fill();
});
lavagna.addEventListener("pointermove", (evento) => {
  if (!tratto) return;
  const ora = punto(evento);
  penna.strokeStyle = "#111";
  penna.lineWidth = 18;
  penna.lineCap = "round";
  penna.lineJoin = "round";
  penna.beginPath();
  penna.moveTo(tratto[0], tratto[1]);
  penna.lineTo(ora[0], ora[1]);
  penna.stroke();
  tratto = ora;
  richiediRisposta();
});
for (const fine of ["pointerup", "pointercancel"]) {
  lavagna.addEventListener(fine, () => {
    if (!tratto) return;
    tratto = null;
    richiediRisposta();
  });
}

// One drawing at a time with the worker; the latest one goes when the answer comes.
function richiediRisposta() {
  if (!pronto) return;
  if (inviato) {
    daInviare = true;
    return;
  }
  const immagine = penna.getImageData(0, 0, lavagna.width, lavagna.height);
  const grigi = new Uint8Array(lavagna.width * lavagna.height);
  for (let i = 0; i < grigi.length; ++i) grigi[i] = immagine.data[4 * i];
  inviato = true;
  invia({ tipo: "disegno", grigi, larghezza: lavagna.width, altezza: lavagna.height }, [grigi.buffer]);
}

function ridisegnaRisposta() {
  if (ultimoDisegno) richiediRisposta();
}

function mostraRisposta(m) {
  inviato = false;
  if (daInviare) {
    daInviare = false;
    richiediRisposta();
  }
  if (m.vuota) return;
  ultimoDisegno = { grigi: m.grigi, larghezza: lavagna.width, altezza: lavagna.height, cifra: m.cifra, classe: m.classe, uscite: m.uscite };
  const anteprima = $("anteprima").getContext("2d");
  const immagine = anteprima.createImageData(28, 28);
  for (let i = 0; i < 784; ++i) {
    immagine.data.set([m.cifra[i], m.cifra[i], m.cifra[i], 255], 4 * i);
  }
  anteprima.putImageData(immagine, 0, 0);
  $("risposta").textContent = String(m.classe);
  disegnaBarre(m.uscite, m.classe);
}

function disegnaBarre(uscite, classe) {
  const barre = $("barre");
  if (barre.childElementCount !== 10) {
    barre.textContent = "";
    for (let k = 0; k < 10; ++k) {
      const colonna = document.createElement("div");
      colonna.className = "barra";
      colonna.innerHTML = '<div class="riempi"></div><span></span>';
      barre.append(colonna);
    }
  }
  for (let k = 0; k < 10; ++k) {
    const colonna = barre.children[k];
    const y = uscite[k] ?? 0;
    colonna.firstElementChild.style.height = (100 * y).toFixed(1) + "%";
    colonna.classList.toggle("scelta", k === classe);
    colonna.lastElementChild.textContent = String(k);
    colonna.title = k + ": " + y.toFixed(4);
  }
}

document.getElementById("cancella").addEventListener("click", pulisci);
