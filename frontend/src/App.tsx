import { Route, Routes } from "react-router";
import { ConnectionNotice } from "./components/ConnectionNotice";
import { ProjectPicker } from "./components/ProjectPicker";
import { Workspace } from "./components/Workspace";
import { useAppStore } from "./store/app";
import { useFollowEngineRoute } from "./store/useFollowEngineRoute";

export function App() {
  useFollowEngineRoute();
  const connection = useAppStore((s) => s.connection);
  return (
    <div className="app" data-connection={connection}>
      <ConnectionNotice />
      <Routes>
        <Route path="/" element={<ProjectPicker />} />
        <Route path="/p/:projectId" element={<Workspace />} />
        <Route path="*" element={<ProjectPicker />} />
      </Routes>
    </div>
  );
}
