import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import { App } from "./App";
import { engine } from "./engine/connection";
import { bindAppStore } from "./store/app";
import "./styles.css";

// Listeners first, then the socket: the engine replays its state right after the attach.
const client = engine();
bindAppStore(client);
client.connect();

const root = document.getElementById("root");
if (!root) throw new Error("the page has no #root element");
createRoot(root).render(
  <StrictMode>
    <BrowserRouter>
      <App />
    </BrowserRouter>
  </StrictMode>,
);
