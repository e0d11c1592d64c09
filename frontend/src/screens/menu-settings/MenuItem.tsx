import type { ReactNode } from "react";
import { AppText } from "../../components/AppText";
import { ChevronRightIcon } from "../../components/icons";
import { Icon, type IconName } from "./icons";

export interface MenuRow {
  title: string;
  subtitle?: string;
  leadingAccessory: IconName;
  trailingAccessory: ReactNode;
  onClick?: () => void;
  blocked?: boolean;
}

export interface MenuCategory {
  title: string;
  subtitle: string;
  children: MenuRow[];
}

export function MenuItem({ item }: { item: MenuRow }) {
  const clickable = item.onClick !== undefined && !item.blocked;
  return (
    <div
      role={item.onClick ? "button" : undefined}
      aria-disabled={item.blocked || undefined}
      onClick={clickable ? item.onClick : undefined}
      className="flex items-center"
      style={{
        gap: 16,
        padding: "14px 10px",
        border: "1px solid var(--border)",
        borderRadius: 10,
        background: "var(--background-button)",
        opacity: item.blocked ? 0.4 : 1,
        cursor: item.blocked ? "not-allowed" : clickable ? "pointer" : "default",
      }}
    >
      <Icon name={item.leadingAccessory} />
      <div className="flex min-w-0 flex-1 flex-col">
        <AppText style={{ fontSize: 12, fontWeight: 700 }} text={item.title} />
        {item.subtitle !== undefined && <AppText style={{ fontSize: 12 }} text={item.subtitle} />}
      </div>
      <div onClick={(e) => e.stopPropagation()} className="flex items-center">
        {item.trailingAccessory}
      </div>
    </div>
  );
}

export function CategoryMenu({ category }: { category: MenuCategory }) {
  return (
    <section className="flex flex-col" style={{ gap: 12 }} aria-label={category.title}>
      <div className="flex items-baseline" style={{ gap: 6 }}>
        <AppText style={{ fontSize: 15, fontWeight: 700 }} text={category.title} />
        <AppText style={{ fontSize: 15 }} text={category.subtitle} />
      </div>
      {category.children.map((row) => (
        <MenuItem key={row.title} item={row} />
      ))}
    </section>
  );
}

export const Chevron = () => <ChevronRightIcon size={18} style={{ color: "var(--text)" }} />;
