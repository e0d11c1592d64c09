import { useState } from "react";
import { AppText } from "../../components/AppText";
import { Divider } from "../../components/DeviceList";
import { ChevronRightIcon } from "../../components/icons";
import { errorText, userMessage } from "../../lib/errors";
import type { LocationCity, LocationGroup } from "./locations";

// The flags, one file each, by country code: a list fetches only the flags it shows (the package's
// style sheet would bring a rule and an image reference for every country, both ratios, to the
// first render of this screen).
const FLAG_DIR = "/node_modules/flag-icons/flags/4x3/";
const FLAGS = import.meta.glob<string>("/node_modules/flag-icons/flags/4x3/*.svg", {
  query: "?no-inline",
  import: "default",
  eager: true,
});

export function flagUrl(iso: string): string | undefined {
  return FLAGS[`${FLAG_DIR}${iso.toLowerCase()}.svg`];
}

export type CityPick = (city: LocationCity, country: string) => void;

interface LIProps {
  index: number;
  item: LocationGroup;
  isOpen: boolean;
  onOpen: (index: number | null) => void;
  onPick: CityPick;
}

function Flag({ iso }: { iso: string }) {
  const url = flagUrl(iso);
  return (
    <span className={`fi fi-${iso.toLowerCase()}`} style={url ? { backgroundImage: `url("${url}")` } : undefined} />
  );
}

/** One country: its flag and name; open, its cities. */
export function LIComponent({ index, item, isOpen, onOpen, onPick }: LIProps) {
  return (
    <div style={{ background: index % 2 === 0 ? "var(--card2)" : "var(--card)" }}>
      <button
        type="button"
        aria-expanded={isOpen}
        className="flex w-full items-center justify-between px-3 py-4 cursor-pointer"
        onClick={() => onOpen(isOpen ? null : index)}
      >
        <span className="flex items-center gap-[10px]">
          <Flag iso={item.iso} />
          <AppText text={item.country} />
        </span>
        <ChevronRightIcon
          size={23}
          className="transition-transform duration-300"
          style={{ color: "var(--text)", transform: isOpen ? "rotate(90deg)" : "none" }}
        />
      </button>
      {isOpen &&
        item.cities.map((c) => (
          <div key={`${c.name}-${c.city}`}>
            <Divider />
            <button
              type="button"
              className="block w-full text-left p-4 pl-3 cursor-pointer"
              onClick={() => onPick(c, item.country)}
            >
              <AppText text={c.city} />
            </button>
          </div>
        ))}
      <Divider />
    </div>
  );
}

export interface LocationListProps {
  list: LocationGroup[] | undefined;
  status: "pending" | "error" | "success";
  error: unknown;
  onPick: CityPick;
}

/** The server list by country; one country open at a time. */
export function LocationList({ list, status, error, onPick }: LocationListProps) {
  const [open, setOpen] = useState<number | null>(null);
  if (list && list.length > 0) {
    return (
      <div className="flex flex-col overflow-x-hidden rounded-bl-2xl">
        {list.map((g, i) => (
          <LIComponent key={g.iso} index={i} item={g} isOpen={open === i} onOpen={setOpen} onPick={onPick} />
        ))}
      </div>
    );
  }
  if (status === "error") {
    return (
      <AppText
        className="block text-center mt-4 px-3"
        style={{ color: "var(--quolm-red-text)" }}
        text={userMessage(error) ?? errorText(error)}
      />
    );
  }
  return <AppText className="block text-center mt-4" text="Loading..." />;
}
