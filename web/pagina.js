// The page: the pad, the controls, the curve and the gallery. Everything that computes is in the
// Web Worker (lavoratore.js); this file draws what it says.
"use strict";

const FORMA_DEL_PROGRAMMA = [256, 230, 204, 179, 153, 128, 102, 76, 51, 10];
const $ = (id) => document.getElementById(id);

const parametri = new URLSearchParams(location.search);
const inProva = parametri.has("prova");

let lavoratore = null;
let pronto = false;          // the library is loaded
let campioniMnist = 0;       // loaded samples, 0 until MNIST is there
let addestrando = false;     // a training is under way (running or paused)
let inPausa = false;
let istantanea = null;       // the last weight file the worker sent or took, to start again from
let inCaricamento = null;    // the weight file the worker is reading
let curva = [];              // {x: epochs seen, addestramento, tenuti}
let ultimoDisegno = null;    // what the pad last sent and got back, for the checks
let origine = null;          // the file the network was loaded from, and its shape
const inAttesa = {};         // replies the checks wait for, by message type

function messaggio(testo, tipo = "errore") {
  const riga = document.createElement("p");
  riga.className = tipo;
  riga.textContent = testo;
  $("messaggi").prepend(riga);
  while ($("messaggi").childElementCount > 4) $("messaggi").lastElementChild.remove();
}

function stato(testo) {
  $("stato").textContent = testo;
}

// --- the worker ---

function avviaLavoratore() {
  pronto = false;
  lavoratore = new Worker(parametri.has("scalare") ? "lavoratore.js?scalare" : "lavoratore.js");
  lavoratore.onmessage = (evento) => ricevi(evento.data);
  lavoratore.onerror = (evento) => {
    evento.preventDefault();
    guasto("Il lavoratore si è fermato: " + (evento.message || "errore sconosciuto"));
  };
}

// A worker that stopped is replaced, from the last weight file it gave (nothing is lost that
// an epoch's end or a load or a save had reached).
function guasto(testo) {
  messaggio(testo + ". Riparto" + (istantanea ? " dall'ultima rete salvata." : " con una rete nuova."));
  lavoratore.terminate();
  addestrando = false;
  inviato = daInviare = false;
  campioniMnist = 0;  // the new worker loads MNIST again
  aggiornaComandi();
  avviaLavoratore();
}

function invia(messaggio, trasferiti) {
  lavoratore.postMessage(messaggio, trasferiti || []);
}

function impostazioni() {
  return {
    larghezze: $("forma").value.split(",").map(Number),
    tasso: Number($("tasso").value),
    seme: Number($("seme").value) >>> 0,
    campioni: Math.max(1, Math.floor(Number($("campioni").value))),
  };
}

function ricevi(m) {
  const attesa = inAttesa[m.tipo];
  if (attesa) {
    delete inAttesa[m.tipo];
    attesa(m);
  }
  switch (m.tipo) {
    case "pronto":
      pronto = true;
      stato("Libreria pronta: WebAssembly " + (m.simd ? "con SIMD" : "scalare (questo browser non ha WebAssembly SIMD)") +
        (campioniMnist ? "" : "; MNIST in arrivo…"));
      if (istantanea) invia({ tipo: "carica", byte: istantanea.slice(0), nome: "ultima rete" });
      else if (!inProva) invia({ tipo: "crea", larghezze: impostazioni().larghezze, seme: impostazioni().seme });
      break;
    case "mnist":
      campioniMnist = m.campioni;
      if (!m.campioni) {
        stato($("stato").textContent.replace("; MNIST in arrivo…", "") + "; MNIST non disponibile.");
        messaggio(m.messaggio + ". Si può disegnare, caricare e salvare, ma non addestrare.");
      } else {
        const massimo = m.campioni - m.tenuti;
        $("campioni").max = massimo;
        if (Number($("campioni").value) > massimo) $("campioni").value = massimo;
        stato($("stato").textContent.replace("; MNIST in arrivo…", "") + "; MNIST: " + m.campioni +
          " campioni, gli ultimi " + m.tenuti + " tenuti da parte.");
        if (inProva) prova();
      }
      break;
    case "rete":
      $("salva").disabled = false;
      origine = m.origine ? { nome: m.origine, larghezze: m.larghezze } : null;
      descriviRiproduzione();
      ridisegnaRisposta();
      break;
    case "risposta":
      mostraRisposta(m);
      break;
    case "progresso":
      progresso(m);
      break;
    case "galleria":
      galleria(m);
      break;
    case "file":
      istantanea = m.byte;
      if (!m.silenzioso) scaricaFile(m.byte);
      break;
    case "caricata":
      if (inCaricamento) istantanea = inCaricamento;
      inCaricamento = null;
      messaggio("Caricato " + m.nome + ": la rete della pagina è ora questa.", "avviso");
      break;
    case "impronta":
      $("impronta").textContent = m.impronta;
      $("righe").textContent = m.righe.join("\n") + "\n(" + m.secondi.toFixed(2) + " s, WebAssembly " +
        (m.simd ? "SIMD" : "scalare") + ")";
      stato("Verifica finita in " + m.secondi.toFixed(2) + " s");
      break;
    case "errore":
      inCaricamento = null;
      messaggio(m.messaggio);
      break;
    case "guasto":
      messaggio(m.messaggio);
      break;
  }
  aggiornaComandi();
}

function aggiornaComandi() {
  const puo = pronto && campioniMnist > 0 && !inProva;
  $("avvia").disabled = !puo;
  $("pausa").disabled = !puo || !addestrando || inPausa;
  $("continua").disabled = !puo || !addestrando || !inPausa;
  $("salva").disabled = !pronto;
}

// --- the pad ---

const lavagna = $("lavagna");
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

$("cancella").addEventListener("click", pulisci);

// --- training ---

$("avvia").addEventListener("click", () => {
  const s = impostazioni();
  origine = null;
  if (!(s.tasso > 0) || !Number.isFinite(s.tasso)) return messaggio("Il tasso deve essere un numero maggiore di 0");
  curva = [];
  addestrando = true;
  inPausa = false;
  invia({ tipo: "avvia", ...s });
  disegnaCurva();
  aggiornaComandi();
});
$("pausa").addEventListener("click", () => {
  inPausa = true;
  invia({ tipo: "pausa" });
  aggiornaComandi();
});
$("continua").addEventListener("click", () => {
  inPausa = false;
  invia({ tipo: "continua" });
  aggiornaComandi();
});
for (const campo of ["forma", "tasso", "seme", "campioni"]) $(campo).addEventListener("input", descriviRiproduzione);
$("cambiamento").addEventListener("change", () => invia({ tipo: "tessere", cambiamento: $("cambiamento").checked }));

function progresso(m) {
  // Each epoch's own line, as the program counts it: it starts again at every epoch.
  const fatti = m.posizione;
  curva.push({ x: m.epoca + fatti / m.campioni, addestramento: m.corretteEpoca / fatti, tenuti: m.tenute / m.tenuti,
    nuova: m.inizioEpoca });
  $("andamento").textContent = "epoca " + (m.epoca + 1) + ", campione " + fatti + " di " + m.campioni + ", " +
    Math.round(m.alSecondo) + " campioni al secondo" + (m.riga ? " · " + m.riga : "");
  if (m.fineEpoca) invia({ tipo: "salva", silenzioso: true });
  if (m.finito) {
    addestrando = false;
    messaggio("Addestramento finito dopo " + (m.epoca + 1) + " epoche.", "avviso");
  }
  disegnaCurva();
}

function disegnaCurva() {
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
  const epoche = Math.max(1, Math.ceil(curva.at(-1)?.x ?? 1));
  for (let e = 0; e <= epoche; ++e) {
    const x = margine + (L - margine - 8) * e / epoche;
    c.fillText(String(e), x - 3, A - 2);
  }
  const linea = (campo, colore) => {
    c.strokeStyle = colore;
    c.lineWidth = 2;
    c.beginPath();
    curva.forEach((p, i) => {
      const x = margine + (L - margine - 8) * p.x / epoche, y = A - margine / 2 - (A - margine) * p[campo];
      if (i === 0 || (p.nuova && campo === "addestramento")) c.moveTo(x, y);
      else c.lineTo(x, y);
    });
    c.stroke();
  };
  linea("addestramento", "#d2691e");
  linea("tenuti", "#1e6fd2");
}

function descriviRiproduzione() {
  if (origine) {
    $("riproduci").textContent = "Questa rete viene dal file " + origine.nome + " (forma " + origine.larghezze.join(", ") +
      "); Avvia ne crea una nuova con le impostazioni qui sopra.";
    return;
  }
  const s = impostazioni();
  const delProgramma = s.larghezze.join(",") === FORMA_DEL_PROGRAMMA.join(",") && s.tasso === 0.1;
  $("riproduci").textContent = "Questa rete: forma " + s.larghezze.join(", ") + ", seme " + s.seme + ", tasso " +
    s.tasso + ", i primi " + s.campioni + " campioni di MNIST (t10k), nell'ordine, un'epoca dopo l'altra. " +
    (delProgramma
      ? "Sulla riga di comando le stesse impostazioni danno gli stessi byte del file salvato dopo E epoche: " +
        "head -c " + (16 + s.campioni * 784) + " mnist/t10k-images.idx3-ubyte > immagini; head -c " + (8 + s.campioni) +
        " mnist/t10k-labels.idx1-ubyte > label; build/release/examples/addestra_e_salva " + s.seme +
        " E rete_pesi.bin immagini label"
      : "La libreria, con le stesse impostazioni (crea_rete dal seme, epoca_di_addestramento al tasso), dà gli stessi byte su ogni macchina.");
}

// --- the gallery ---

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

// --- weight files ---

function caricaFile(file) {
  if (!file) return;
  file.arrayBuffer().then(
    (byte) => {
      inCaricamento = new Uint8Array(byte.slice(0));
      invia({ tipo: "carica", byte, nome: file.name }, [byte]);
    },
    (e) => messaggio(file.name + ": " + e.message));
}

$("scelta").addEventListener("change", () => caricaFile($("scelta").files[0]));
const zona = $("zona");
zona.addEventListener("dragover", (evento) => {
  evento.preventDefault();
  zona.classList.add("sopra");
});
zona.addEventListener("dragleave", () => zona.classList.remove("sopra"));
zona.addEventListener("drop", (evento) => {
  evento.preventDefault();
  zona.classList.remove("sopra");
  caricaFile(evento.dataTransfer.files[0]);
});
$("salva").addEventListener("click", () => invia({ tipo: "salva" }));

function scaricaFile(byte) {
  const collegamento = document.createElement("a");
  collegamento.href = URL.createObjectURL(new Blob([byte], { type: "application/octet-stream" }));
  collegamento.download = "rete_pesi.bin";
  collegamento.click();
  setTimeout(() => URL.revokeObjectURL(collegamento.href), 1000);
}

// --- the test mode: index.html?prova&seme=S&campioni=N&epoche=E&tasso=R ---

function prova() {
  $("verifica").hidden = false;
  const numero = (nome, predefinito) => (parametri.has(nome) ? Number(parametri.get(nome)) : predefinito);
  const richiesta = {
    tipo: "prova", larghezze: FORMA_DEL_PROGRAMMA, seme: numero("seme", 42) >>> 0,
    campioni: numero("campioni", 1000), epoche: numero("epoche", 2), tasso: numero("tasso", 0.1),
  };
  stato("Verifica: seme " + richiesta.seme + ", " + richiesta.campioni + " campioni, " + richiesta.epoche +
    " epoche, tasso " + richiesta.tasso);
  invia(richiesta);
}

// What the checks ask the page (scripts/test pagina, over the DevTools protocol).
window.verifiche = {
  ultimoDisegno: () => ultimoDisegno && {
    grigi: Array.from(ultimoDisegno.grigi), larghezza: ultimoDisegno.larghezza, altezza: ultimoDisegno.altezza,
    cifra: Array.from(ultimoDisegno.cifra), classe: ultimoDisegno.classe,
  },
  previsioni: (quanti) => new Promise((risolvi, rifiuta) => {
    inAttesa.previsioni = (m) => (m.errore ? rifiuta(new Error(m.errore)) : risolvi(m.risposte));
    invia({ tipo: "previsioni", quanti });
  }),
  pronta: () => pronto && campioniMnist > 0,
  // The worker stopped as if it had failed: a new one takes the last weight file.
  riavvia: () => guasto("Prova di guasto del lavoratore"),
  // A drawing is with the worker, or waits to go.
  occupata: () => inviato || daInviare,
};

if (typeof WebAssembly !== "object") {
  stato("Questo browser non ha WebAssembly: la pagina non può funzionare.");
} else {
  pulisci();
  disegnaCurva();
  descriviRiproduzione();
  avviaLavoratore();
}
